#include "wrappers/Failure.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "wrappers/PrivateDirectory.h"

namespace {

// Read by the signal handler as well.
volatile sig_atomic_t child_to_end = 0;
PrivateDirectory *directory_to_remove = nullptr;
pid_t handles_signals = 0;

// Best effort, and safe in a signal handler: the failure is already
// reported, and this path must end. The child's whole group goes, since the
// child may have started others; the child is reaped last, so that its id,
// and with it the group's, cannot be taken by another process meanwhile.
void undo_what_must_not_outlive_us() {
    const pid_t child = child_to_end;
    if (child > 0) {
        kill(-child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (directory_to_remove != nullptr) {
        directory_to_remove->remove();
    }
}

[[noreturn]] void end_process(int status = kExitFailure) {
    undo_what_must_not_outlive_us();
    std::exit(status);
}

// One write for the whole line, so that the messages of the two programs,
// which share standard error, do not run into each other.
[[noreturn]] void end_saying(int status, const char *format, va_list arguments) {
    char line[1024];
    const int length = vsnprintf(line, sizeof line - 1, format, arguments);
    const size_t end = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof line - 2);
    line[end] = '\n';
    line[end + 1] = '\0';
    std::fputs(line, stderr);
    end_process(status);
}

void end_by_signal(int signal_number) {
    if (getpid() == handles_signals) {
        undo_what_must_not_outlive_us();
    }
    // Delivered again once this handler returns, now with its default action.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

void fatal_system(const char *what) {
    std::perror(what);
    end_process();
}

void fatal(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    end_saying(kExitFailure, format, arguments);
}

void fatal_unwritten(const char *name, const char *what) {
    const int error = errno;
    if (error == 0) {
        fatal("%s: cannot write the %s", name, what);
    }
    fatal("%s: cannot write the %s: %s", name, what, std::strerror(error));
}

void refused(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    end_saying(kExitRefused, format, arguments);
}

void end_child_on_failure(pid_t child) { child_to_end = child; }

pid_t child_ended_on_failure() { return child_to_end; }

void remove_on_failure(PrivateDirectory *directory) { directory_to_remove = directory; }

void end_as_a_failure_on_signals() {
    handles_signals = getpid();
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    sigfillset(&action.sa_mask);  // one handler at a time, to the end
    // Faults of this process itself (SIGSEGV, SIGBUS, ...) are left to their
    // default, or to a sanitizer's report; the child dies with this process
    // through its death signal then (see Process.h).
    std::vector<int> ending = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                               SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,  SIGABRT};
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        ending.push_back(signal_number);
    }
    for (const int signal_number : ending) {
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) == -1) {
            fatal_system("end_as_a_failure_on_signals: sigaction()");
        }
        // An ignored signal stays ignored: nohup, or a shell's background job.
        if (previous.sa_handler == SIG_IGN) {
            continue;
        }
        if (sigaction(signal_number, &action, nullptr) == -1) {
            fatal_system("end_as_a_failure_on_signals: sigaction()");
        }
    }
}

SignalsHeld::SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
