/*
 * Checks how Process starts, watches, reaps and ends a child, whether the child runs a program or
 * a function. Statuses come back as the exit code, or 128 plus the signal number. Where a test
 * must know about a grandchild, its pid travels back through a pipe, and the test then probes that
 * pid with kill or /proc.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"
#include "wrappers/Failure.h"
#include "wrappers/Process.h"

extern char **environ;

namespace {

using testing::ExitedWithCode;

// Owns an argument vector for execve.
struct Command {
    std::vector<std::string> words;
    // Points into the strings of `words`, so `words` must not change once this is filled, and a
    // copied Command would still point at the strings of its source.
    std::vector<char *> argv;

    explicit Command(std::vector<std::string> w) : words(std::move(w)) {
        for (auto &word : words) {
            argv.push_back(word.data());
        }
        // execve finds the end of the vector by this null pointer.
        argv.push_back(nullptr);
    }
    // The first word doubles as the path of the program; execve does not search PATH, hence the
    // absolute paths below.
    Process start() { return {argv[0], argv.data(), environ}; }
};

Command shell(const std::string &script) { return Command({"/bin/sh", "-c", script}); }

// A child that runs until it is killed. Started straight, not through a
// shell, which may fork it and leave it running when the shell is killed.
Command long_runner() { return Command({"/bin/sleep", "30"}); }

// True once `pid` is gone or a zombie nobody here can reap.
bool has_ended(pid_t pid) {
    // Signal 0 sends nothing and only asks whether the pid exists; a zombie still does, so /proc
    // is read next.
    if (kill(pid, 0) == -1 && errno == ESRCH) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // The state is the third field, as in "123 (sleep) Z". Splitting at spaces works as long as
    // the program name has none. If the process vanishes before the read, the state stays empty
    // and the next poll finds it gone.
    std::string pid_field, name, state;
    stat >> pid_field >> name >> state;
    return state == "Z";
}

bool ends_within(pid_t pid, double seconds) {
    // The state is looked at before the clock, so a process that has already ended counts even
    // with no time left.
    const double deadline = monotonic_seconds() + seconds;
    while (!has_ended(pid)) {
        if (monotonic_seconds() > deadline) {
            return false;
        }
        usleep(5000);
    }
    return true;
}

TEST(Process, WaitReturnsHowTheChildEnded) {
    const struct {
        const char *script;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        // A signal must not read as success.
        {"kill -9 $$", 128 + SIGKILL},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const auto &c : cases) {
        Command command = shell(c.script);
        Process child = command.start();
        EXPECT_EQ(child.wait(), c.status) << c.script;
    }  // and destruction after wait must do nothing
}

TEST(Process, FunctionChildExitsWithZero) {
    Process child([](void *) -> void * { return nullptr; }, nullptr);
    EXPECT_EQ(child.wait(), 0);
}

TEST(Process, MissingProgramIsReportedByTheChild) {
    // The statement runs in a process of its own, which turns the status from wait() into exit
    // code 0 or 9, while the pattern matches what the failed child wrote to stderr.
    EXPECT_EXIT(
        {
            Command command({"/nonexistent/program"});
            Process child = command.start();
            std::exit(child.wait() == kExitFailure ? 0 : 9);
        },
        ExitedWithCode(0), "^Process::Process: execve\\(\\): No such file or directory\n$");
}

// The first wait reaps the child, so waitpid has none left for the second, which is a failure and
// not a repeated status.
TEST(Process, SecondWaitFails) {
    EXPECT_EXIT(
        {
            Command command = shell("exit 0");
            Process child = command.start();
            child.wait();
            child.wait();
        },
        ExitedWithCode(1), "^Process::wait: waitpid\\(\\): No child processes\n$");
}

TEST(Process, DestructionKillsAndReapsARunningChild) {
    Command command = long_runner();
    pid_t pid = 0;
    const double began = monotonic_seconds();
    {
        Process child = command.start();
        pid = child.id();
    }
    // The child would sleep for 30 s, so a short time shows that the destructor kills it instead
    // of waiting it out.
    EXPECT_LT(monotonic_seconds() - began, 5.0);
    // A zombie would give its pid here and a live child 0; only a reaped one gives -1 with ECHILD.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "not reaped";
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, RunningReapsAChildThatEnded) {
    Command command = shell("exit 4");
    Process child = command.start();
    while (child.running()) {
        usleep(1000);
    }
    EXPECT_EQ(waitpid(child.id(), nullptr, WNOHANG), -1);
    EXPECT_FALSE(child.running());
}

TEST(Process, EndedLeavesTheStatusToWait) {
    Command command = shell("exit 5");
    Process child = command.start();
    while (!child.ended()) {
        usleep(1000);
    }
    // Asking again must still say yes, and wait() must still get the 5: ended() looks without
    // reaping, unlike running() above.
    EXPECT_TRUE(child.ended());
    EXPECT_EQ(child.wait(), 5);
    EXPECT_TRUE(child.ended());
}

// The middle process of a chain: starts a long child, tells its id, waits.
void *start_sleeper_and_wait(void *argument) {
    const int report = *static_cast<int *>(argument);
    Command command = long_runner();
    Process child = command.start();
    const pid_t pid = child.id();
    if (write(report, &pid, sizeof pid) != sizeof pid) {
        std::_Exit(9);
    }
    // Returning would destroy `child` and so kill the sleeper, and the test would no longer show
    // what the death of the parent does.
    pause();
    return nullptr;
}

pid_t read_pid(int fd) {
    pid_t pid = 0;
    // A failed read leaves 0, which callers must rule out before using the pid, as kill() takes 0
    // for the caller's whole process group.
    EXPECT_EQ(read(fd, &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    return pid;
}

TEST(Process, ChildDiesWhenItsParentIsKilled) {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    Process middle(start_sleeper_and_wait, &channel[1]);
    const pid_t grandchild = read_pid(channel[0]);
    ASSERT_GT(grandchild, 0);
    // SIGKILL cannot be caught, so the middle process runs no destructor or handler that could end
    // the sleeper.
    ASSERT_EQ(kill(middle.id(), SIGKILL), 0);
    EXPECT_EQ(middle.wait(), 128 + SIGKILL);
    EXPECT_TRUE(ends_within(grandchild, 5.0));
    close(channel[0]);
    close(channel[1]);
}

TEST(Process, FailureEndsTheChildFirst) {
    // Made before EXPECT_EXIT so that the process it forks inherits the write end. The pid waits
    // in the pipe until it is read after that process has exited.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    EXPECT_EXIT(
        {
            Command command = long_runner();
            Process child = command.start();
            child.end_on_failure();
            const pid_t pid = child.id();
            if (write(channel[1], &pid, sizeof pid) != sizeof pid) {
                std::_Exit(9);
            }
            fatal("test: something failed");
        },
        ExitedWithCode(1), "^test: something failed\n$");
    const pid_t grandchild = read_pid(channel[0]);
    ASSERT_GT(grandchild, 0);
    // Reaped by the failing process itself, so it is gone, not a zombie.
    EXPECT_EQ(kill(grandchild, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    close(channel[0]);
    close(channel[1]);
}

}  // namespace
