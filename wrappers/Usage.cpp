/*
 * Answers a lone help or version option, or else checks the argument count; only a matching count
 * returns, so the caller may then read argv[1] to argv[count].
 */
#include "wrappers/Usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Version.h"
#include "wrappers/Failure.h"

namespace {

// The program's name without its folder, for messages.
const char *base_name(const char *program) {
    const char *slash = std::strrchr(program, '/');
    return slash != nullptr ? slash + 1 : program;
}

}  // namespace

void require_arguments(int argc, char *argv[], int count, const char *arguments,
                       const char *help) {
    // With argc 0, argv[0] is null, which neither strrchr nor %s may get.
    const char *program = argc > 0 ? argv[0] : "";
    // Tested before the count, so a program taking one argument never gets these as its value.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: %s %s\n%s", program, arguments, help);
        // Help that could not be written is a failure like any other.
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            fatal("%s: cannot write the help", base_name(program));
        }
        std::exit(0);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", PELKIN_VERSION_LINE);
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            fatal("%s: cannot write the version", base_name(program));
        }
        std::exit(0);
    }
    // argc includes the program's name: a `count` of 2 needs 3.
    if (argc != count + 1) {
        std::fprintf(stderr, "usage: %s %s\n", program, arguments);
        std::fflush(stderr);
        std::exit(kExitUsage);
    }
}
