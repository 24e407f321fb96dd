#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "wrappers/Failure.h"
#include "wrappers/PrivateDirectory.h"
#include "wrappers/Process.h"

namespace {

// The call after which this test binary's mkdtemp or mkfifo raises SIGTERM,
// as a signal that comes right after the directory or a pipe is made and
// before it is registered for removal (a slow TMPDIR, NFS say); none if null.
const char *signal_after = nullptr;

void signal_if_after(const char *call) {
    if (signal_after != nullptr && std::strcmp(signal_after, call) == 0) {
        raise(SIGTERM);
    }
}

}  // namespace

// Stand in for the C library's, for PrivateDirectory's calls as for all.
extern "C" char *mkdtemp(char *name) {
    using Call = char *(*)(char *);
    static const auto real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "mkdtemp"));
    char *made = real(name);
    signal_if_after("mkdtemp");
    return made;
}

extern "C" int mkfifo(const char *path, mode_t mode) {
    using Call = int (*)(const char *, mode_t);
    static const auto real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "mkfifo"));
    const int made = real(path, mode);
    signal_if_after("mkfifo");
    return made;
}

namespace {

TEST(PrivateDirectory, HoldsItsPipesUnderTmpdirAndTakesThemAlong) {
    const OwnTmpdir tmpdir;
    {
        PrivateDirectory directory("pelkin-test-");
        const std::string path = directory.path();
        EXPECT_EQ(path.rfind(tmpdir.path() + "/pelkin-test-", 0), 0U) << path;
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700U);
        const std::string pipe = directory.make_fifo("a_pipe");
        EXPECT_EQ(pipe, path + "/a_pipe");
        ASSERT_EQ(stat(pipe.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        directory.make_fifo("another");
        EXPECT_EQ(entries_of(path), (std::vector<std::string>{"a_pipe", "another"}));
    }
    EXPECT_EQ(entries_of(tmpdir.path()), std::vector<std::string>{});
}

TEST(PrivateDirectory, TmpdirThatCannotHoldItIsAFailure) {
    EXPECT_EXIT(
        {
            setenv("TMPDIR", "/nonexistent", 1);
            PrivateDirectory directory("x-");
        },
        testing::ExitedWithCode(1),
        "^PrivateDirectory::PrivateDirectory: mkdtemp\\(\\) in /nonexistent: No such file or "
        "directory\n$");
}

TEST(PrivateDirectory, ATmpdirOfAnyLengthIsNamedShortWithWhatFailed) {
    // Longer than a path may be, and one name longer than a name may be.
    // (Made in place: GCC 12 warns of a false overlap in "/" + std::string.)
    std::string endless(5001, 'a');
    endless[0] = '/';
    std::string long_name(301, 'b');
    long_name[0] = '/';
    const struct {
        std::string tmpdir;
        const char *message;
    } cases[] = {
        {endless,
         "^PrivateDirectory::PrivateDirectory: the path under /a{59}\\.\\.\\.a{60} is too long "
         "\\(TMPDIR has 5001 bytes, a path at most 4095\\)\n$"},
        {long_name,
         "^PrivateDirectory::PrivateDirectory: mkdtemp\\(\\) in /b{59}\\.\\.\\.b{60}: File name "
         "too long\n$"},
    };
    for (const auto &each : cases) {
        EXPECT_EXIT(
            {
                setenv("TMPDIR", each.tmpdir.c_str(), 1);
                PrivateDirectory directory("x-");
            },
            testing::ExitedWithCode(1), each.message);
    }
}

TEST(PrivateDirectory, ASignalWhileItMakesItsDirectoryOrAPipeLeavesNothing) {
    for (const char *call : {"mkdtemp", "mkfifo"}) {
        SCOPED_TRACE(call);
        const OwnTmpdir tmpdir;
        const pid_t maker = fork();
        ASSERT_NE(maker, -1);
        if (maker == 0) {
            end_as_a_failure_on_signals();
            signal_after = call;
            PrivateDirectory directory("pelkin-test-");
            directory.make_fifo("a_pipe");
            _exit(0);  // SIGTERM has ended it before
        }
        int status = 0;
        ASSERT_EQ(waitpid(maker, &status, 0), maker);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_EQ(entries_of(tmpdir.path()), std::vector<std::string>{});
    }
}

void *sleep_on(void *) {
    for (;;) {
        pause();
    }
}

// How the process that made the directory ends: `end` runs once the
// directory, a pipe in it and a child registered to end with it are there.
struct Ending {
    const char *what;
    std::function<void(pid_t maker)> end;
    int status;                        // the maker's: exit code, or 128 + signal
    std::vector<int> ignored_signals;  // ignored before the maker starts
};

// The maker: reports its child's id on `ready`, then waits for SIGUSR1 (fail
// here) or SIGUSR2 (fail in a forked child and return 0 if the directory is
// still there); any other signal ends it through its handler.
int make_and_await(const Ending &ending, int ready) {
    for (const int signal_number : ending.ignored_signals) {
        signal(signal_number, SIG_IGN);
    }
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGUSR1);
    sigaddset(&wanted, SIGUSR2);
    sigprocmask(SIG_BLOCK, &wanted, nullptr);
    end_as_a_failure_on_signals();
    PrivateDirectory directory("pelkin-test-");
    directory.make_fifo("a_pipe");
    Process child(sleep_on, nullptr);
    child.end_on_failure();
    const pid_t child_id = child.id();
    if (write(ready, &child_id, sizeof child_id) != sizeof child_id) {
        return 9;
    }
    int signal_number = 0;
    sigwait(&wanted, &signal_number);
    if (signal_number == SIGUSR1) {
        fatal("test: failed");
    }
    Process failing([](void *) -> void * { fatal("test: failed in a child"); }, nullptr);
    failing.wait();
    return entries_of(directory.path()).empty() ? 8 : 0;
}

TEST(PrivateDirectory, GoesWithItsChildOnAFailureOrASignal) {
    const Ending endings[] = {
        {"SIGTERM", [](pid_t maker) { kill(maker, SIGTERM); }, 128 + SIGTERM, {}},
        {"SIGINT", [](pid_t maker) { kill(maker, SIGINT); }, 128 + SIGINT, {}},
        {"SIGHUP", [](pid_t maker) { kill(maker, SIGHUP); }, 128 + SIGHUP, {}},
        // An ignored signal, as under nohup, stays ignored.
        {"SIGHUP ignored",
         [](pid_t maker) {
             kill(maker, SIGHUP);
             usleep(50 * 1000);
             kill(maker, SIGTERM);
         },
         128 + SIGTERM,
         {SIGHUP}},
        {"a failure", [](pid_t maker) { kill(maker, SIGUSR1); }, 1, {}},
        // A forked child's failure is not the maker's: the directory stays.
        {"a failure in a forked child", [](pid_t maker) { kill(maker, SIGUSR2); }, 0, {}},
    };
    for (const Ending &ending : endings) {
        SCOPED_TRACE(ending.what);
        const OwnTmpdir tmpdir;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t maker = fork();
        ASSERT_NE(maker, -1);
        if (maker == 0) {
            close(ready[0]);
            _exit(make_and_await(ending, ready[1]));
        }
        close(ready[1]);
        pid_t child = 0;
        ASSERT_EQ(read(ready[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
        close(ready[0]);
        ASSERT_EQ(entries_of(tmpdir.path()).size(), 1U);

        ending.end(maker);
        int status = 0;
        ASSERT_EQ(waitpid(maker, &status, 0), maker);
        EXPECT_EQ(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status),
                  ending.status);
        if (ending.status != 0) {
            EXPECT_EQ(entries_of(tmpdir.path()), std::vector<std::string>{});
            // Ended and reaped by the maker itself, not left to die later.
            EXPECT_NE(access(("/proc/" + std::to_string(child)).c_str(), F_OK), 0);
        }
    }
}

}  // namespace
