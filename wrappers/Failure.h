#pragma once

#include <sys/types.h>

// Exit statuses of both programs.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The one way out on a failure: report on standard error, end and reap the
// child registered with end_child_on_failure, and exit with kExitFailure.
// Destructors of local objects do not run on this path.

// Reports "what: <system error text>" like perror.
[[noreturn]] void fatal_system(const char *what);

// Reports a plain message, printf-style, followed by a newline.
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A child that must not outlive this process on a failure; 0 clears it.
// Whoever reaps the child clears it first, so that no recycled id is killed.
void end_child_on_failure(pid_t child);
pid_t child_ended_on_failure();
