#include "latency/CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>

#include "wrappers/Usage.h"

namespace {

const char *program = "pelkin-latency";

[[noreturn]] void bad(const char *what, const char *text) {
    std::fprintf(stderr, "pelkin-latency: %s: \"%s\"\n", what, text);
    usage_failure(program, kLatencyArguments);
}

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

// Digits alone, no sign, no blank, no base prefix, at most `largest`.
bool parse_count(const char *begin, const char *end, std::uint64_t largest, std::uint64_t *value) {
    if (!all_digits(begin, end)) {
        return false;
    }
    std::uint64_t result = 0;
    for (const char *c = begin; c != end; ++c) {
        const auto digit = static_cast<std::uint64_t>(*c - '0');
        if (result > (largest - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

std::uint32_t message_size(const char *text) {
    std::uint64_t size = 0;
    if (!parse_count(text, text + std::strlen(text), UINT32_MAX, &size) || size == 0) {
        bad("not a message size (a whole number of bytes from 1 to 4294967295)", text);
    }
    return static_cast<std::uint32_t>(size);
}

// Digits with an optional fraction, as in 1000 or 0.5: no sign, exponent,
// inf or nan, which strtod would all take.
double milliseconds(const char *text, const char *what) {
    const char *end = text + std::strlen(text);
    const char *point = std::strchr(text, '.');
    const bool plain = point == nullptr ? all_digits(text, end)
                                        : all_digits(text, point) && all_digits(point + 1, end);
    if (!plain) {
        bad(what, text);
    }
    return std::strtod(text, nullptr);
}

int cpu(const char *begin, const char *end, const char *text) {
    std::uint64_t number = 0;
    if (!parse_count(begin, end, CPU_SETSIZE - 1, &number)) {
        bad("not a CPU or a pair S:R of CPUs", text);
    }
    return static_cast<int>(number);
}

void cpus(const char *text, LatencyOptions *options) {
    const char *end = text + std::strlen(text);
    const char *colon = std::strchr(text, ':');
    if (colon == nullptr) {
        options->initiator_cpu = options->echo_cpu = cpu(text, end, text);
    } else {
        options->initiator_cpu = cpu(text, colon, text);
        options->echo_cpu = cpu(colon + 1, end, text);
    }
}

// The options, each of which may be given once; all but the flags take a value.
enum Option { kCpus, kWarmup, kJson, kHistogram, kOptionCount };
const char *const kOptionNames[kOptionCount] = {"--cpus", "--warmup", "--json", "--histogram"};
const bool kIsFlag[kOptionCount] = {false, false, false, true};

// Which option "--name" or "--name=value" is; kOptionCount for none.
Option option_named(const char *argument, size_t length) {
    for (int option = 0; option < kOptionCount; ++option) {
        if (std::strlen(kOptionNames[option]) == length &&
            std::strncmp(argument, kOptionNames[option], length) == 0) {
            return static_cast<Option>(option);
        }
    }
    return kOptionCount;
}

void take_option(Option option, const char *value, LatencyOptions *options) {
    switch (option) {
    case kCpus:
        cpus(value, options);
        break;
    case kWarmup:
        options->warmup_ms = milliseconds(value, "not a warm-up in milliseconds (a plain number)");
        break;
    case kJson:
        if (*value == '\0') {
            bad("not a file name", value);
        }
        options->json_path = value;
        break;
    case kHistogram:
        options->histogram = true;
        break;
    case kOptionCount:
        break;
    }
}

}  // namespace

LatencyOptions parse_command_line(int argc, char *argv[], const char *help) {
    answer_help_or_version(argc, argv, program, kLatencyArguments, help);
    if (argc > 0) {
        program = argv[0];
    }
    LatencyOptions options;
    const char *positional[2] = {nullptr, nullptr};
    int positionals = 0;
    bool seen[kOptionCount] = {};
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (argument[0] != '-') {
            if (positionals == 2) {
                usage_failure(program, kLatencyArguments);
            }
            positional[positionals++] = argument;
            continue;
        }
        const char *equals = std::strchr(argument, '=');
        const Option option = option_named(argument, equals ? static_cast<size_t>(equals - argument)
                                                            : std::strlen(argument));
        if (option == kOptionCount) {
            bad("unknown option", argument);
        }
        if (seen[option]) {
            bad("option given twice", kOptionNames[option]);
        }
        seen[option] = true;
        const char *value = equals ? equals + 1 : nullptr;
        if (kIsFlag[option]) {
            if (value != nullptr) {
                bad("option takes no value", argument);
            }
            take_option(option, "", &options);
            continue;
        }
        if (value == nullptr) {
            if (i + 1 == argc) {
                bad("option without its value", argument);
            }
            value = argv[++i];
        }
        take_option(option, value, &options);
    }
    if (positionals != 2) {
        usage_failure(program, kLatencyArguments);
    }
    options.message_size = message_size(positional[0]);
    options.run_time_ms =
        milliseconds(positional[1], "not a time to run in milliseconds (a plain number)");
    return options;
}
