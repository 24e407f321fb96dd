/*
 * Splits a command line into options and positionals, and converts single values, ending the
 * process at the first thing that does not fit. Both splitters first take argv[0] as the program,
 * so that the usage line shows the name it was called by, while messages begin with the fixed
 * name. The converters work on texts already split off. Because bad() and usage() do not return,
 * the code after a check may rely on its having passed.
 */
#include "cli/StrictArguments.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>

#include "cli/ByteCount.h"
#include "cli/Usage.h"

namespace {

// An empty range is no number, which is what refuses "", "5." and ".5" in milliseconds() and "3:"
// in cpus().
bool all_digits(const char *begin, const char *end) {
    if (begin == end) {
        return false;
    }
    for (const char *c = begin; c != end; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
    }
    return true;
}

// Digits alone, at most `largest`.
bool parse_count(const char *begin, const char *end, std::uint64_t largest, std::uint64_t *value) {
    if (!all_digits(begin, end)) {
        return false;
    }
    std::uint64_t result = 0;
    for (const char *c = begin; c != end; ++c) {
        const auto digit = static_cast<std::uint64_t>(*c - '0');
        // The bound is rearranged so that nothing overflows. For 1023, after 102 a 3 passes (1020
        // / 10 is 102) and a 4 does not (1019 / 10 is 101). `largest` must be at least 9, or the
        // subtraction would wrap.
        if (result > (largest - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

}  // namespace

StrictArguments::StrictArguments(const char *name, const char *arguments)
    : name(name), program(name), arguments(arguments) {}

void StrictArguments::bad(const char *what, const char *text) const {
    std::fprintf(stderr, "%s: %s: \"%s\"\n", name, what, text);
    usage();
}

void StrictArguments::usage() const { usage_failure(program, arguments); }

int StrictArguments::read_leading(int argc, char *argv[], std::initializer_list<const char *> flags,
                                  bool *given, int most, char **positionals) {
    if (argc > 0) {
        program = argv[0];
    }
    int i = 1;
    for (; i < argc; ++i) {
        int flag = 0;
        for (const char *known : flags) {
            if (std::strcmp(argv[i], known) == 0) {
                break;
            }
            ++flag;
        }
        // The search ran off the list, so this argument is the first positional and `i` stays on
        // it for the copy below.
        if (flag == static_cast<int>(flags.size())) {
            break;
        }
        if (given[flag]) {
            bad("option given twice", argv[i]);
        }
        given[flag] = true;
    }
    // Checked before the copy, since `positionals` need only have room for `most`.
    if (argc - i > most) {
        usage();
    }
    int count = 0;
    for (; i < argc; ++i) {
        positionals[count++] = argv[i];
    }
    return count;
}

void StrictArguments::split(int argc, char *argv[], std::initializer_list<Option> options,
                            const char **values, int count, const char **positionals) {
    if (argc > 0) {
        program = argv[0];
    }
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        // An empty argument is a positional too: its first character is the terminator, not '-'.
        if (argument[0] != '-') {
            if (positional == count) {
                bad("too many arguments", argument);
            }
            positionals[positional++] = argument;
            continue;
        }
        const char *equals = std::strchr(argument, '=');
        // Both length and text must match, so "--cpu" is not taken for "--cpus", and "--cpus=2" is
        // compared without its "=2".
        const size_t length =
            equals ? static_cast<size_t>(equals - argument) : std::strlen(argument);
        int option = 0;
        for (const Option &known : options) {
            if (std::strlen(known.name) == length &&
                std::strncmp(argument, known.name, length) == 0) {
                break;
            }
            ++option;
        }
        if (option == static_cast<int>(options.size())) {
            bad("unknown option", argument);
        }
        // A null entry means not given, so `values` must arrive all null, as read() passes it,
        // with room for every option in the list.
        if (values[option] != nullptr) {
            bad("option given twice", options.begin()[option].name);
        }
        const char *value = equals ? equals + 1 : nullptr;
        if (options.begin()[option].flag) {
            if (value != nullptr) {
                bad("option takes no value", argument);
            }
            // Not null, so that the flag counts as given both here and in read().
            value = "";
        } else if (value == nullptr) {
            if (i + 1 == argc) {
                bad("option without its value", argument);
            }
            // The next argument is the value whatever it begins with, and the increment keeps the
            // loop from reading it again as an option or positional.
            value = argv[++i];
        }
        values[option] = value;
    }
    if (positional != count) {
        std::fprintf(stderr, "%s: too few arguments: %d given, %d wanted\n", name, positional,
                     count);
        usage();
    }
}

std::uint64_t StrictArguments::size(const char *text, std::uint64_t largest,
                                    const char *what) const {
    std::uint64_t value = 0;
    // Zero parses as a count but is no size, so it gets the same message as a malformed or too
    // large text.
    if (parse_byte_count(text, largest, &value) != ByteCountError::kNone || value == 0) {
        bad(what, text);
    }
    return value;
}

std::uint32_t StrictArguments::message_size(const char *text, const char *where) const {
    constexpr char kWhat[] = "not a message size (a whole number of bytes from 1 to 4294967295, as "
                             "4096, 4K, 4k, 4KiB or 1M)";
    char what[200];
    std::snprintf(what, sizeof what, "%s%s%s", where != nullptr ? where : "",
                  where != nullptr ? ": " : "", kWhat);
    return static_cast<std::uint32_t>(size(text, UINT32_MAX, what));
}

double StrictArguments::milliseconds(const char *text, const char *what) const {
    const char *end = text + std::strlen(text);
    const char *point = std::strchr(text, '.');
    // With a point, digits are needed on both sides. A second point falls in the right-hand part
    // and fails there: "1.2.3" leaves "2.3".
    const bool plain = point == nullptr ? all_digits(text, end)
                                        : all_digits(text, point) && all_digits(point + 1, end);
    if (!plain) {
        bad(what, text);
    }
    return std::strtod(text, nullptr);
}

void StrictArguments::cpus(const char *text, int *first, int *second) const {
    const char *end = text + std::strlen(text);
    const char *colon = std::strchr(text, ':');
    std::uint64_t one = 0;
    std::uint64_t other = 0;
    // CPU numbers run from 0 to CPU_SETSIZE - 1, the ones a cpu_set_t can hold.
    const bool plain = colon == nullptr ? parse_count(text, end, CPU_SETSIZE - 1, &one)
                                        : parse_count(text, colon, CPU_SETSIZE - 1, &one) &&
                                              parse_count(colon + 1, end, CPU_SETSIZE - 1, &other);
    if (!plain) {
        bad("not a CPU or a pair S:R of CPUs", text);
    }
    *first = static_cast<int>(one);
    *second = static_cast<int>(colon == nullptr ? one : other);
}
