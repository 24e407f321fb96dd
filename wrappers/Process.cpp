#include "wrappers/Process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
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
    pid = fork();
    if (pid == -1) {
        fatal_system("Process::Process: fork()");
    }
    if (pid != 0) {
        return false;
    }
    end_child_on_failure(0);  // the parent's child is not ours to end
    // Die with the parent, even when it is killed outright; the parent may
    // already be gone by the time this takes effect.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) == -1) {
        std::perror("Process::Process: prctl()");
        _exit(kExitFailure);
    }
    if (getppid() != parent) {
        _exit(kExitFailure);
    }
    return true;
}

Process::~Process() {
    if (waited) {
        return;
    }
    const pid_t result = waitpid(pid, nullptr, WNOHANG);
    if (result == -1) {
        fatal_system("Process::~Process: waitpid()");
    }
    if (result == 0) {
        if (kill(pid, SIGKILL) == -1) {
            fatal_system("Process::~Process: kill()");
        }
        // SIGKILL cannot be caught, so this returns promptly; no zombie stays.
        waitpid(pid, nullptr, 0);
    }
    reaped();
}

int Process::wait() {
    int status = 0;
    if (waitpid(pid, &status, 0) == -1) {
        fatal_system("Process::wait: waitpid()");
    }
    reaped();
    return exit_code(status);
}

bool Process::running() {
    if (waited) {
        return false;
    }
    int status = 0;
    const pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == -1) {
        fatal_system("Process::running: waitpid()");
    }
    if (result == 0) {
        return true;
    }
    reaped();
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

void Process::reaped() {
    waited = true;
    if (child_ended_on_failure() == pid) {
        end_child_on_failure(0);
    }
}
