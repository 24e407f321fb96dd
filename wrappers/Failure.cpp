#include "wrappers/Failure.h"

#include <algorithm>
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
    // One write for the whole line, so that the messages of the two
    // programs, which share standard error, do not run into each other.
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    const size_t end = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof line - 2);
    line[end] = '\n';
    line[end + 1] = '\0';
    std::fputs(line, stderr);
    end_process();
}

void end_child_on_failure(pid_t child) { child_to_end = child; }

pid_t child_ended_on_failure() { return child_to_end; }
