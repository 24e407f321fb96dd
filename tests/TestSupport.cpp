#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

#include "wrappers/CpuAffinity.h"

namespace {

// What a non-blocking `fd` holds now: read until it has no more, or fails.
std::string read_available(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t count = 0;
    while ((count = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(count));
    }
    return text;
}

void sleep_ms(long ms) {
    const timespec pause{ms / 1000, (ms % 1000) * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

[[noreturn]] void broken(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The id of every process there is, each as a number and as its /proc folder.
std::vector<std::pair<pid_t, std::string>> all_processes() {
    std::vector<std::pair<pid_t, std::string>> found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        broken("opendir /proc");
    }
    while (const dirent *entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid > 0) {
            found.emplace_back(pid, std::string("/proc/") + entry->d_name);
        }
    }
    closedir(proc);
    return found;
}

// True where SIGKILL waits for `pid` or it is already exiting: it can run
// no more of its own code.
bool killed(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const unsigned long long sigkill = 1ULL << (SIGKILL - 1);
    while (std::getline(status, line)) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            if (std::stoull(line.substr(line.find(':') + 1), nullptr, 16) & sigkill) {
                return true;
            }
        }
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) {
        return true;  // ended meanwhile
    }
    // "state ppid pgrp session tty_nr tpgid flags": PF_EXITING is 0x4.
    std::istringstream rest(line.substr(name_end + 1));
    std::string field;
    unsigned long flags = 0;
    for (int skipped = 0; skipped < 6; ++skipped) {
        rest >> field;
    }
    rest >> flags;
    return (flags & 0x4) != 0;
}

// Every live process below `root`, zombies left out.
std::vector<pid_t> live_descendants(pid_t root) {
    std::map<pid_t, pid_t> parents;
    for (const auto &[pid, folder] : all_processes()) {
        std::ifstream stat(folder + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ...", where the name may hold anything.
        const size_t name_end = line.rfind(')');
        if (name_end == std::string::npos) {
            continue;  // ended meanwhile
        }
        std::istringstream rest(line.substr(name_end + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (state != 'Z') {
            parents[pid] = parent;
        }
    }
    std::vector<pid_t> found;
    for (const auto &[pid, parent] : parents) {
        for (pid_t up = parent; up > 1; up = parents.count(up) ? parents[up] : 0) {
            if (up == root) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// A test must end every process it starts, grandchildren included: one left
// running keeps the test's output open and stalls the whole run. This
// process is made the reaper of every orphan below it, so that nothing it
// started can slip out of sight, and after each test whatever still runs
// is killed, reaped and reported as that test's failure.
class NoProcessOutlivesItsTest : public testing::EmptyTestEventListener {
public:
    NoProcessOutlivesItsTest() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

    void OnTestEnd(const testing::TestInfo &) override {
        const std::vector<pid_t> found = live_descendants(getpid());
        // One that the program under test killed is ending, not left running.
        std::vector<pid_t> left;
        for (const pid_t pid : found) {
            if (!killed(pid)) {
                left.push_back(pid);
            }
            kill(pid, SIGKILL);
        }
        // Every descendant becomes a child of this process as its parent
        // dies, so this loop ends once the whole tree is gone.
        const double deadline = monotonic_seconds() + 5.0;
        while (waitpid(-1, nullptr, WNOHANG) != -1 && monotonic_seconds() < deadline) {
            sleep_ms(1);
        }
        if (!left.empty()) {
            std::string ids;
            for (const pid_t pid : left) {
                ids += ' ';
                ids += std::to_string(pid);
            }
            ADD_FAILURE() << "the test left processes running:" << ids;
        }
    }
};

// Appended after the default printer, whose end-of-test report is made
// after this listener's, since listeners hear the end of a test in reverse.
const bool kWatched = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new NoProcessOutlivesItsTest);
    return true;
}();

}  // namespace

bool limit_address_space(rlim_t bytes) {
#ifdef PELKIN_SANITIZED
    // The sanitizer's allocation cap (see tests/CMakeLists.txt) stands in.
    (void)bytes;
    return true;
#else
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = bytes;
    return setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pelkin-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        broken("mkdtemp");
    }
    root = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

OwnTmpdir::OwnTmpdir() {
    const char *before = std::getenv("TMPDIR");
    had_previous = before != nullptr;
    previous = had_previous ? before : "";
    setenv("TMPDIR", base.path().c_str(), 1);
}

OwnTmpdir::~OwnTmpdir() {
    if (had_previous) {
        setenv("TMPDIR", previous.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

void make_fifo(const std::string &path) {
    if (mkfifo(path.c_str(), 0600) == -1) {
        broken("mkfifo " + path);
    }
}

std::vector<int> allowed_cpu_numbers() {
    const cpu_set_t allowed = allowed_cpus();
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

PipeHolder::PipeHolder(const std::string &path) : path(path) {
    int ready[2];
    if (pipe(ready) == -1) {
        broken("pipe");
    }
    pid = fork();
    if (pid == -1) {
        broken("fork");
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        const int fd = open(path.c_str(), O_RDWR);
        if (fd == -1 || write(ready[1], "", 1) != 1) {
            _exit(127);
        }
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char byte = 0;
    // One byte once the pipe is held; end of file if the holder failed.
    const bool held = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!held) {
        errno = 0;
        broken("holding " + path);
    }
}

PipeHolder::~PipeHolder() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string PipeHolder::leftover() const {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        broken("open " + path);
    }
    std::string held = read_available(fd);
    close(fd);
    return held;
}

void write_file(const std::string &path, const std::string &text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    if (chmod(path.c_str(), mode) == -1) {
        broken("chmod " + path);
    }
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

// An argument vector for execv, pointing into `argv`, which must outlive it.
std::vector<char *> exec_arguments(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const auto &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

pid_t checked_fork() {
    const pid_t pid = fork();
    if (pid == -1) {
        broken("fork");
    }
    return pid;
}

}  // namespace

Started start(const std::vector<std::string> &argv, const RunOptions &options,
              const TempDir &scratch) {
    static int serial = 0;
    Started started;
    const std::string tag = std::to_string(++serial);
    started.out_path = options.stdout_path.empty() ? scratch / ("out" + tag) : options.stdout_path;
    started.err_path = scratch / ("err" + tag);
    started.captured_out = options.stdout_path.empty();
    started.start_seconds = monotonic_seconds();

    std::vector<char *> args = exec_arguments(argv);
    started.pid = checked_fork();
    if (started.pid == 0) {
        setpgid(0, 0);
        const int out =
            open(started.out_path.c_str(),
                 O_WRONLY | O_CREAT | (options.append_stdout ? O_APPEND : O_TRUNC), 0600);
        const int err = open(started.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out == -1 || err == -1 || dup2(out, 1) == -1 || dup2(err, 2) == -1) {
            _exit(127);
        }
        if (!options.stdin_path.empty()) {
            const int in = open(options.stdin_path.c_str(), O_RDONLY);
            if (in == -1 || dup2(in, 0) == -1) {
                _exit(127);
            }
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) == -1) {
            _exit(127);
        }
        if (options.address_space != RLIM_INFINITY && !limit_address_space(options.address_space)) {
            _exit(127);
        }
        const rlimit file_size{options.file_size, options.file_size};
        if (options.file_size != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &file_size) == -1) {
            _exit(127);
        }
        const rlimit queues{options.message_queues, options.message_queues};
        if (options.message_queues != RLIM_INFINITY && setrlimit(RLIMIT_MSGQUEUE, &queues) == -1) {
            _exit(127);
        }
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal_number : options.blocked_signals) {
            sigaddset(&blocked, signal_number);
        }
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        for (const int signal_number : options.ignored_signals) {
            signal(signal_number, SIG_IGN);
        }
        for (const int fd : options.closed_descriptors) {
            close(fd);
        }
        for (const std::string &entry : options.environment) {
            putenv(const_cast<char *>(entry.c_str()));
        }
        // Out of the bounding set, root loses the capability at exec; a
        // user without it cannot drop it and need not.
        if (options.without_cap_sys_resource) {
            prctl(PR_CAPBSET_DROP, CAP_SYS_RESOURCE);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    setpgid(started.pid, started.pid);  // either side may win the race
    return started;
}

Outcome finish(const Started &started, double timeout_seconds) {
    Outcome outcome;
    int status = 0;
    for (;;) {
        const pid_t result = waitpid(started.pid, &status, WNOHANG);
        if (result == started.pid) {
            break;
        }
        if (monotonic_seconds() - started.start_seconds > timeout_seconds) {
            kill(-started.pid, SIGKILL);
            waitpid(started.pid, &status, 0);
            outcome.timed_out = true;
            break;
        }
        sleep_ms(2);
    }
    outcome.seconds = monotonic_seconds() - started.start_seconds;
    if (!outcome.timed_out) {
        outcome.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    if (started.captured_out) {
        outcome.out = read_file(started.out_path);
    }
    outcome.err = read_file(started.err_path);
    return outcome;
}

Outcome run(const std::vector<std::string> &argv, const RunOptions &options) {
    const TempDir scratch;
    return finish(start(argv, options, scratch), options.timeout_seconds);
}

Terminal::Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master == -1 || grantpt(master) == -1 || unlockpt(master) == -1) {
        broken("posix_openpt");
    }
    const char *name = ptsname(master);
    if (name == nullptr) {
        broken("ptsname");
    }
    slave = name;
    // Read without waiting, so that shown() never blocks.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

Terminal::~Terminal() { close(master); }

Started Terminal::start(const std::vector<std::string> &argv, const std::string &cwd, bool tostop,
                        const TempDir &scratch) const {
    static int serial = 0;
    Started started;
    started.captured_out = false;
    started.out_path = started.err_path = scratch / ("terminal" + std::to_string(++serial));
    started.start_seconds = monotonic_seconds();
    std::vector<char *> args = exec_arguments(argv);
    started.pid = checked_fork();
    if (started.pid == 0) {
        // A new session's leader takes the first terminal it opens as its
        // controlling one, and its group is that terminal's foreground.
        if (setsid() == -1) {
            _exit(127);
        }
        const int fd = open(slave.c_str(), O_RDWR);
        termios settings{};
        if (fd == -1 || tcgetattr(fd, &settings) == -1) {
            _exit(127);
        }
        if (tostop) {
            settings.c_lflag |= TOSTOP;
        }
        if (tcsetattr(fd, TCSANOW, &settings) == -1 || dup2(fd, 0) == -1 || dup2(fd, 1) == -1 ||
            dup2(fd, 2) == -1 || chdir(cwd.c_str()) == -1) {
            _exit(127);
        }
        close(fd);
        execv(args[0], args.data());
        _exit(127);
    }
    return started;
}

void Terminal::type(const std::string &keys) const {
    if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        broken("typing on the terminal");
    }
}

std::string Terminal::shown() const {
    // Ends on EAGAIN, or EIO once nothing has the terminal open.
    return read_available(master);
}

std::vector<pid_t> processes_in(const std::string &dir) {
    std::vector<pid_t> found;
    const std::string wanted = std::filesystem::canonical(dir).string();
    for (const auto &[pid, folder] : all_processes()) {
        char cwd[4096];
        const std::string link = folder + "/cwd";
        const ssize_t length = readlink(link.c_str(), cwd, sizeof cwd - 1);
        if (length > 0 && std::string(cwd, static_cast<size_t>(length)) == wanted) {
            found.push_back(pid);
        }
    }
    return found;
}

std::vector<pid_t> unkilled_processes_in(const std::string &dir) {
    std::vector<pid_t> found;
    for (const pid_t pid : processes_in(dir)) {
        if (!killed(pid)) {
            found.push_back(pid);
        }
    }
    return found;
}

bool no_processes_in(const std::string &dir, double seconds) {
    const double deadline = monotonic_seconds() + seconds;
    while (!processes_in(dir).empty()) {
        if (monotonic_seconds() > deadline) {
            return false;
        }
        sleep_ms(10);
    }
    return true;
}

bool processes_come_into(const std::string &dir, size_t count, double seconds) {
    const double deadline = monotonic_seconds() + seconds;
    while (processes_in(dir).size() < count) {
        if (monotonic_seconds() > deadline) {
            return false;
        }
        sleep_ms(2);
    }
    return true;
}

std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto &entry : std::filesystem::directory_iterator(dir, missing)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
