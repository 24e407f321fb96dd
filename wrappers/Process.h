#pragma once

#include <sys/types.h>

// One child process, a helper of this one. It leads a process group of its
// own, so that whatever it starts ends with it: the rest of the group is
// killed once the child has ended, and the whole group with a child nobody
// waited for, on destruction or on a failure. The child also dies with this
// process if that is killed, even outright, though what it started then
// does not.
// In its own group the child is in the background of a terminal, so it
// gets standard input from /dev/null and may write to the terminal even
// under `stty tostop`, rather than being stopped; its standard output is
// this process's standard error, so that nothing it prints can mix into
// this process's own output.
class Process {
public:
    // Starts the program at `path` with `argv` and `envp`, both null-terminated.
    Process(const char *path, char *const argv[], char *const envp[]);

    // Runs function(argument) in a child, which then exits with status 0.
    Process(void *(*function)(void *), void *argument);

    ~Process();

    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Blocks until the child ends, then ends the rest of its group. Returns
    // its exit code, or 128 plus the signal number when a signal ended it,
    // so that only a clean exit is 0.
    // Waiting again, or after running() saw the end, fails like waitpid.
    int wait();

    // True while the child has not ended; an ended child is reaped here,
    // after the rest of its group is ended.
    bool running();

    // True once the child has ended; unlike running(), leaves it to wait().
    bool ended() const;

    // A failure of this process, or a signal that ends it (see Failure.h),
    // first ends the child's group and reaps the child. A new child is
    // registered so from its start; this takes an older one back.
    void end_on_failure() const;

    pid_t id() const { return pid; }

private:
    // Forks; true in the child, which is then set up as said above.
    bool fork_child();
    // Only while the child is not reaped, so that the group id is its own.
    void end_group() const;
    void reap(int *status, const char *what);

    pid_t pid = -1;
    bool waited = false;
};
