#include "wrappers/Usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wrappers/Failure.h"

void require_arguments(int argc, char *argv[], int count, const char *arguments,
                       const char *help) {
    const char *program = argc > 0 ? argv[0] : "";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: %s %s\n%s", program, arguments, help);
        // Help that could not be written is a failure like any other.
        std::exit(std::fflush(stdout) == 0 ? 0 : kExitFailure);
    }
    if (argc != count + 1) {
        std::fprintf(stderr, "usage: %s %s\n", program, arguments);
        std::fflush(stderr);
        std::exit(kExitUsage);
    }
}
