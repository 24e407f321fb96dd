#pragma once

#include <sys/types.h>

// One child process. A child nobody waited for is killed and reaped on
// destruction, and a child also dies with this process if it is killed,
// so none is ever left behind.
class Process {
public:
    // Starts the program at `path` with `argv` and `envp`, both null-terminated.
    Process(const char *path, char *const argv[], char *const envp[]);

    // Runs function(argument) in a child, which then exits with status 0.
    Process(void *(*function)(void *), void *argument);

    ~Process();

    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Blocks until the child ends. Returns its exit code, or 128 plus the
    // signal number when a signal ended it, so that only a clean exit is 0.
    // Waiting again, or after running() saw the end, fails like waitpid.
    int wait();

    // True while the child has not ended; an ended child is reaped here.
    bool running();

    // True once the child has ended; unlike running(), leaves it to wait().
    bool ended() const;

    // A failure of this process (see Failure.h) first ends and reaps the child.
    void end_on_failure() const;

    pid_t id() const { return pid; }

private:
    // Forks; true in the child, which is then bound to die with its parent.
    bool fork_child();
    void reaped();

    pid_t pid = -1;
    bool waited = false;
};
