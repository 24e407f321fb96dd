#pragma once

// Temporary directories, named pipes and bounded runs of real programs.

#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return root; }
    std::string operator/(const std::string &name) const { return root + "/" + name; }

private:
    std::string root;
};

// TMPDIR pointed at a directory of the test's own for as long as it lives,
// so that what a test's code makes under it is seen and removed.
class OwnTmpdir {
public:
    OwnTmpdir();
    ~OwnTmpdir();
    OwnTmpdir(const OwnTmpdir &) = delete;
    OwnTmpdir &operator=(const OwnTmpdir &) = delete;

    const std::string &path() const { return base.path(); }

private:
    TempDir base;
    std::string previous;
    bool had_previous;
};

void make_fifo(const std::string &path);

// The numbers of the CPUs this process may run on, in ascending order.
std::vector<int> allowed_cpu_numbers();

// A third process that holds a named pipe open for reading and writing, as
// `exec sleep 30 <>pipe` would, so that the pipe always has a reader and a
// writer besides the two programs. Killed and reaped on destruction.
class PipeHolder {
public:
    explicit PipeHolder(const std::string &path);
    ~PipeHolder();
    PipeHolder(const PipeHolder &) = delete;
    PipeHolder &operator=(const PipeHolder &) = delete;

    // Whatever the pipe still holds, read without waiting for more.
    std::string leftover() const;

private:
    std::string path;
    pid_t pid = -1;
};
void write_file(const std::string &path, const std::string &text, mode_t mode = 0644);
std::string read_file(const std::string &path);

struct RunOptions {
    std::string cwd;
    double timeout_seconds = 10;
    rlim_t address_space = RLIM_INFINITY;   // RLIMIT_AS for the program
    rlim_t file_size = RLIM_INFINITY;       // RLIMIT_FSIZE for the program
    rlim_t message_queues = RLIM_INFINITY;  // RLIMIT_MSGQUEUE for the program, where lower
    std::string stdin_path;                 // empty: this process's standard input
    std::string stdout_path;                // empty: captured in Outcome::out
    bool append_stdout = false;             // stdout_path is appended to, not emptied
    std::vector<int> ignored_signals;       // set to SIG_IGN, as a parent may leave them
    std::vector<int> blocked_signals;       // blocked, as a parent may leave them
    std::vector<int> closed_descriptors;    // closed before the program starts
    std::vector<std::string> environment;   // "NAME=value", added to this process's
    bool without_cap_sys_resource = false;  // as an unprivileged user runs it
};

// A program started in its own process group, with its output in files.
struct Started {
    pid_t pid = -1;
    std::string out_path, err_path;
    bool captured_out = true;
    double start_seconds = 0;
};

struct Outcome {
    int status = -1;  // exit code, or 128 + signal; -1 when it timed out
    bool timed_out = false;
    std::string out, err;
    double seconds = 0;
};

// Output files live in `scratch`, which must outlive the run.
Started start(const std::vector<std::string> &argv, const RunOptions &options,
              const TempDir &scratch);
// Waits for the program at most until its time-out, then kills its group.
Outcome finish(const Started &started, double timeout_seconds);
Outcome run(const std::vector<std::string> &argv, const RunOptions &options);

// A pseudo-terminal, to run a program as a shell user does: it leads the
// foreground process group of its own controlling terminal, with its
// standard streams on the terminal.
class Terminal {
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // `tostop` stops background processes that write to the terminal, as
    // `stty tostop` does. finish() ends it; its output is on the terminal.
    Started start(const std::vector<std::string> &argv, const std::string &cwd, bool tostop,
                  const TempDir &scratch) const;
    // As typed at the keyboard: "\x03" is Ctrl-C.
    void type(const std::string &keys) const;
    // What the terminal has shown since the last call, read without waiting.
    std::string shown() const;

private:
    int master = -1;
    std::string slave;
};

// Ids of the processes whose working directory is `dir`: whatever a run left behind.
std::vector<pid_t> processes_in(const std::string &dir);
// Those of them that nothing has killed: a killed process may show for a
// moment after its killer has ended, until the kernel has ended it too.
std::vector<pid_t> unkilled_processes_in(const std::string &dir);
// Polls until no process works in `dir`, for at most `seconds`.
bool no_processes_in(const std::string &dir, double seconds);
// Polls until `count` processes or more work in `dir`, for at most `seconds`.
bool processes_come_into(const std::string &dir, size_t count, double seconds);

// The names in `dir`, sorted; empty for an empty or missing directory.
std::vector<std::string> entries_of(const std::string &dir);

// Makes large allocations of this process fail, as a low memory limit would.
bool limit_address_space(rlim_t bytes);

double monotonic_seconds();
