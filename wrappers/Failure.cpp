#include "wrappers/Failure.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace {

pid_t child_to_end = 0;

[[noreturn]] void end_process() {
    if (child_to_end > 0) {
        // Best effort: the failure is already reported, and this path must end.
        kill(child_to_end, SIGKILL);
        waitpid(child_to_end, nullptr, 0);
    }
    std::exit(kExitFailure);
}

}  // namespace

void fatal_system(const char *what) {
    std::perror(what);
    end_process();
}

void fatal(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    end_process();
}

void end_child_on_failure(pid_t child) { child_to_end = child; }

pid_t child_ended_on_failure() { return child_to_end; }
