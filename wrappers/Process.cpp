#include "wrappers/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wrappers/Failure.h"

namespace {

int exit_code(int status) {
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

// In the child, where a failure is its own and ends only it.
void set_up_or_exit(bool done, const char *what) {
    if (!done) {
        std::perror(what);
        _exit(kExitFailure);
    }
}

}  // namespace

Process::Process(const char *path, char *const argv[], char *const envp[]) {
    if (!fork_child()) {
        return;
    }
    execve(path, argv, envp);
    std::perror("Process::Process: execve()");
    // _exit: the parent's stdio state is not this child's to flush.
    _exit(kExitFailure);
}

Process::Process(void *(*function)(void *), void *argument) {
    if (!fork_child()) {
        return;
    }
    function(argument);
    std::exit(0);
}

bool Process::fork_child() {
    const pid_t parent = getpid();
    // Output still buffered here would otherwise be written twice.
    std::fflush(nullptr);
    // Signals wait until the child and its group are known, so that one that
    // ends this process meanwhile still ends them (see Failure.h), however
    // long this process is kept from running after the fork.
    {
        const SignalsHeld held;
        pid = fork();
        if (pid == -1) {
            fatal_system("Process::Process: fork()");
        }
        if (pid != 0) {
            // Done on both sides, so that the group exists once either
            // returns; this one fails harmlessly once the child has run its
            // program.
            setpgid(pid, pid);
            end_child_on_failure(pid);
        } else {
            end_child_on_failure(0);  // the parent's child is not ours to end
        }
    }
    if (pid != 0) {
        return false;
    }
    set_up_or_exit(setpgid(0, 0) == 0, "Process::Process: setpgid()");
    // Die with the parent, even when it is killed outright; the parent may
    // already be gone by the time this takes effect.
    set_up_or_exit(prctl(PR_SET_PDEATHSIG, SIGKILL) == 0, "Process::Process: prctl()");
    if (getppid() != parent) {
        _exit(kExitFailure);
    }
    // A read from the terminal would stop the child's background group, and
    // so would a write under tostop, unless SIGTTOU is ignored.
    const int nothing = open("/dev/null", O_RDONLY);
    set_up_or_exit(nothing != -1, "Process::Process: open()");
    set_up_or_exit(dup2(nothing, 0) != -1 && dup2(2, 1) != -1, "Process::Process: dup2()");
    if (nothing > 2) {
        close(nothing);
    }
    signal(SIGTTOU, SIG_IGN);
    return true;
}

Process::~Process() {
    if (waited) {
        return;
    }
    if (kill(-pid, SIGKILL) == -1 && errno != ESRCH) {
        fatal_system("Process::~Process: kill()");
    }
    // SIGKILL cannot be caught, so this returns promptly; no zombie stays.
    reap(nullptr, "Process::~Process: waitpid()");
}

int Process::wait() {
    if (!waited) {
        // Left unreaped until the rest of the group is ended.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == -1) {
            fatal_system("Process::wait: waitid()");
        }
        end_group();
    }
    // A second wait fails here, as the child is already reaped.
    int status = 0;
    reap(&status, "Process::wait: waitpid()");
    return exit_code(status);
}

bool Process::running() {
    if (!ended()) {
        return true;
    }
    if (!waited) {
        end_group();
        reap(nullptr, "Process::running: waitpid()");
    }
    return false;
}

bool Process::ended() const {
    if (waited) {
        return true;
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1) {
        fatal_system("Process::ended: waitid()");
    }
    return info.si_pid != 0;
}

void Process::end_on_failure() const { end_child_on_failure(pid); }

void Process::end_group() const {
    // Best effort: the child itself has ended, and what it left may be gone.
    kill(-pid, SIGKILL);
}

void Process::reap(int *status, const char *what) {
    // Forgotten first, so that a failure or a signal meanwhile cannot kill a
    // recycled id.
    if (child_ended_on_failure() == pid) {
        end_child_on_failure(0);
    }
    if (waitpid(pid, status, 0) == -1) {
        fatal_system(what);
    }
    waited = true;
}
