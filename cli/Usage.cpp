/*
 * Answers requests for help and the version, and refuses a wrong number of arguments. Help and
 * version text leaves through one helper that exits 0 only after standard output has been flushed
 * without error.
 */
#include "cli/Usage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Version.h"
#include "wrappers/Failure.h"

namespace {

// Output asked for that could not be written is a failure like any other.
[[noreturn]] void exit_once_written(const char *name, const char *what) {
    // The flush brings out errors still hidden by buffering; ferror catches one from an earlier
    // write.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        fatal_unwritten(name, what);
    }
    std::exit(0);
}

}  // namespace

void answer_help_or_version(int argc, char *argv[], const char *name, const char *arguments,
                            const char *help) {
    const char *program = argc > 0 ? argv[0] : "";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        // Cleared so that a value left by earlier calls is not mistaken for an error of this
        // output.
        errno = 0;
        std::printf("usage: %s %s\n%s", program, arguments, help);
        exit_once_written(name, "help");
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        errno = 0;
        std::printf("%s %s\n", name, PELKIN_VERSION);
        exit_once_written(name, "version");
    }
}

void usage_failure(const char *program, const char *arguments) {
    std::fprintf(stderr, "usage: %s %s\n", program, arguments);
    std::fflush(stderr);
    std::exit(kExitUsage);
}

void require_arguments(int argc, char *argv[], const char *name, int count, const char *arguments,
                       const char *help) {
    // Must come before the count, which would refuse a lone "--help" wherever `count` is not 1.
    answer_help_or_version(argc, argv, name, arguments, help);
    if (argc != count + 1) {
        usage_failure(argc > 0 ? argv[0] : "", arguments);
    }
}

const char *pelkin_version() { return PELKIN_VERSION; }
