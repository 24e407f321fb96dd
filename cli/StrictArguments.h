#pragma once

#include <cstdint>
#include <initializer_list>

// The strict reading of a command line of the form
// "[--option VALUE]... positional...", shared by the programs that take
// options: each option takes a value, as "--name VALUE" or "--name=VALUE",
// unless it is a flag, which takes none, and each may be given once; anything else (an unknown
// option, one given twice or without its value, too many positionals, a value that is not what
// it must be) is said on standard error as "<name>: <what>: "<text>"" (too few positionals as
// "<name>: too few arguments: N given, M wanted") followed by the usage line, and the process
// exits with kExitUsage. Numbers are digits alone: no sign, blank, base
// prefix or exponent, which strtol and strtod would take.
class StrictArguments {
public:
    struct Option {
        const char *name;
        bool flag = false;
    };

    // `name` begins the messages; `arguments` is the usage line's text
    // after the program.
    StrictArguments(const char *name, const char *arguments);

    // Reads argv: for each option given, calls take(its index in `options`,
    // its value, "" for a flag); returns once exactly `count` positionals
    // are stored in `positionals`, in order.
    template <typename Take>
    void read(int argc, char *argv[], std::initializer_list<Option> options, Take take, int count,
              const char **positionals) {
        const char *values[kMaxOptions] = {};
        split(argc, argv, options, values, count, positionals);
        int index = 0;
        for (const char *value : values) {
            if (value != nullptr) {
                take(index, value);
            }
            ++index;
        }
    }

    // The reading of "[flag]... positional..." for a program whose
    // positionals are read loosely and so may begin with '-' (a message
    // size of "-1" is a number there): only the named flags, each once,
    // and only before the first positional; every argument from there on,
    // whatever it begins with, is a positional. Sets given[i] for each
    // flag given and returns how many positionals it stored, at most
    // `most`: more is the usage line and kExitUsage.
    int read_leading(int argc, char *argv[], std::initializer_list<const char *> flags, bool *given,
                     int most, char **positionals);

    [[noreturn]] void bad(const char *what, const char *text) const;
    // The usage line on standard error, and kExitUsage.
    [[noreturn]] void usage() const;

    // A count of bytes from 1 to `largest`, in ByteCount.h's syntax (4096,
    // 4K, 4k, 4KiB, 1M); `what` says what it must be.
    std::uint64_t size(const char *text, std::uint64_t largest, const char *what) const;
    // A message size: a count of bytes from 1 to 4294967295, said as every
    // program that reads one this way says it.
    std::uint32_t message_size(const char *text, const char *where = nullptr) const;
    // Digits with an optional fraction, as in 1000 or 0.5.
    double milliseconds(const char *text, const char *what) const;
    // "C" for both ends on CPU C, or "S:R".
    void cpus(const char *text, int *first, int *second) const;

private:
    static constexpr int kMaxOptions = 8;

    void split(int argc, char *argv[], std::initializer_list<Option> options, const char **values,
               int count, const char **positionals);

    const char *name;
    const char *program;
    const char *arguments;
};
