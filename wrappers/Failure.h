#pragma once

#include <csignal>
#include <sys/types.h>

class PrivateDirectory;

// Exit statuses of both programs.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// What was asked is beyond a limit of the system's (a message larger than a
// queue may hold): not a fault of the run, so whoever runs the program can
// show it as refused and go on.
inline constexpr int kExitRefused = 3;

// The one way out on a failure: report on standard error, end the process
// group of the child registered with end_child_on_failure and reap the
// child, remove the directory registered with remove_on_failure, and exit
// with kExitFailure.
// Destructors of local objects do not run on this path.

// Reports "what: <system error text>" like perror.
[[noreturn]] void fatal_system(const char *what);

// Reports a plain message, printf-style, followed by a newline.
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Output that `name` was asked for and could not write, as "<name>: cannot
// write the <what>", followed by the system's error text where a call gave
// one: the caller clears errno before it writes.
[[noreturn]] void fatal_unwritten(const char *name, const char *what);

// The same, for a request the system refuses: exits with kExitRefused.
[[noreturn]] void refused(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A child that must not outlive this process on a failure; 0 clears it.
// Whoever reaps the child clears it first, so that no recycled id is killed.
void end_child_on_failure(pid_t child);
pid_t child_ended_on_failure();

// A directory that must not outlive this process on a failure; nullptr
// clears it. PrivateDirectory registers itself.
void remove_on_failure(PrivateDirectory *directory);

// From now on the signals that end a process when it does not handle them,
// and that are no fault of its own (those a user, a terminal or another
// program sends: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ...), end this
// process as a failure does, its child's group ended and its directory
// removed, but then by that very signal, so that whoever started it (a
// shell after Ctrl-C) sees how it ended. A signal ignored when this is
// called stays ignored (nohup, a shell's background job), and a child
// forked later ends by such a signal as if it had no handler.
void end_as_a_failure_on_signals();

// Every signal that can be held waits for as long as this lives, delivered
// once it ends: what is made and registered for removal in between (a
// directory, a FIFO, a temporary file) is never left by a handler that
// ran before it knew of it.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t previous{};
};
