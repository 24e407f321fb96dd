// The two programs end to end, each run in a private working directory with
// a real named pipe, bounded in time, and checked for what it left running.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"

namespace {

const std::string kPelkin = PELKIN_BIN;
const std::string kSink = PELKIN_SINK_BIN;
const std::string kLatency = PELKIN_LATENCY_BIN;

RunOptions in(const TempDir &dir) {
    RunOptions options;
    options.cwd = dir.path();
    return options;
}

RunOptions limited(rlim_t address_space) {
    RunOptions options;
    options.address_space = address_space;
    return options;
}

RunOptions output_to(const std::string &path) {
    RunOptions options;
    options.stdout_path = path;
    return options;
}

// Output to a file already at the file-size limit, which writing it would
// pass: standard error, a file of its own, still has room.
RunOptions past_file_size_limit(const TempDir &scratch) {
    const rlim_t limit = 4096;
    RunOptions options = output_to(scratch / "at-the-limit");
    write_file(options.stdout_path, std::string(limit, 'x'));
    options.append_stdout = true;
    options.file_size = limit;
    return options;
}

// True once a run in `dir` is under way, both programs started.
bool sender_and_receiver_run_in(const std::string &dir) { return processes_come_into(dir, 2, 5.0); }

// A receiver that starts a child of its own and never opens the pipe, so
// that pelkin waits for it; true once all three processes run.
const char kReceiverWithAChild[] = "sleep 60 & wait";
const size_t kProcessesWithAChild = 3;

// A working directory as a run expects it: the receiver and the pipe.
class RunDirectory : public testing::Test {
protected:
    RunDirectory() {
        EXPECT_EQ(symlink(kSink.c_str(), (dir / "pelkin_sink").c_str()), 0);
        make_fifo(dir / "the_named_pipe");
    }

    // Replaces the receiver with a shell script.
    void fake_receiver(const std::string &script) {
        unlink((dir / "pelkin_sink").c_str());
        write_file(dir / "pelkin_sink", "#!/bin/sh\n" + script + "\n", 0755);
    }

    Outcome pelkin(const std::vector<std::string> &arguments, RunOptions options = {}) {
        std::vector<std::string> argv{kPelkin};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        options.cwd = dir.path();
        return run(argv, options);
    }

    // Failures must not leave a receiver behind, nor take long.
    void expect_failure(const Outcome &outcome, const std::string &message) {
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        EXPECT_NE(outcome.err.find(message), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_LT(outcome.seconds, 3.0);
        // What the run killed may take the kernel a moment to end (pelkin
        // reaps its receiver, not the receiver's children); anything not
        // killed is left running.
        EXPECT_EQ(unkilled_processes_in(dir.path()), std::vector<pid_t>{});
        EXPECT_TRUE(no_processes_in(dir.path(), 2.0));
    }

    TempDir dir;
};

TEST_F(RunDirectory, ReportsSizeTabThroughput) {
    const struct {
        std::vector<std::string> arguments;
        std::string size;
    } cases[] = {
        {{"512", "20"}, "512"},
        {{"65536", "20"}, "65536"},
        // The receiver converts the same text the same way.
        {{"16abc", "20"}, "16"},
        // Long enough to pass the counter value '*' many times (one-byte
        // messages go at about a million a second).
        {{"1", "20"}, "1"},
        {{"300", "nan"}, "300"},
        {{"300", "-4"}, "300"},
    };
    for (const auto &c : cases) {
        const Outcome outcome = pelkin(c.arguments);
        EXPECT_EQ(outcome.status, 0) << c.arguments[0] << ": " << outcome.err;
        EXPECT_EQ(outcome.err, "");
        // One line: the size, a tab, a positive number in the stream's default format.
        const std::string prefix = c.size + "\t";
        ASSERT_EQ(outcome.out.rfind(prefix, 0), 0U) << outcome.out;
        ASSERT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << outcome.out;
        const std::string number =
            outcome.out.substr(prefix.size(), outcome.out.size() - prefix.size() - 1);
        EXPECT_EQ(number.find_first_not_of("0123456789.e+"), std::string::npos) << number;
        EXPECT_LE(number.size(), 12U) << "more than 6 significant digits: " << number;
        EXPECT_GT(std::strtod(number.c_str(), nullptr), 0.0) << number;
        EXPECT_TRUE(processes_in(dir.path()).empty());
    }
}

TEST_F(RunDirectory, EmptyMessagesCarryNothing) {
    const Outcome outcome = pelkin({"0", "20"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "0\t0\n");
}

TEST_F(RunDirectory, WrongArgumentCountPrintsUsage) {
    write_file(dir / "started", "");
    fake_receiver("rm -f started");
    for (const auto &arguments :
         std::vector<std::vector<std::string>>{{}, {"512"}, {"1", "2", "3"}}) {
        const Outcome outcome = pelkin(arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, "usage: " + kPelkin + " <message_size> <time to run>\n");
        EXPECT_EQ(outcome.out, "");
    }
    for (const auto &arguments : std::vector<std::vector<std::string>>{
             {kSink}, {kSink, "the_named_pipe"}, {kSink, "a", "1", "x"}}) {
        const Outcome outcome = run(arguments, in(dir));
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, "usage: " + kSink + " <fifo name> <message_size>\n");
    }
    EXPECT_EQ(access((dir / "started").c_str(), F_OK), 0) << "a receiver was started";
}

TEST_F(RunDirectory, HelpGoesToStandardOutput) {
    for (const std::string &program : {kPelkin, kSink, kLatency}) {
        const Outcome outcome = run({program, "--help"}, in(dir));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out.rfind("usage: " + program + " ", 0), 0U) << outcome.out;
        EXPECT_EQ(outcome.err, "");
    }
}

TEST_F(RunDirectory, VersionAloneGoesToStandardOutput) {
    const struct {
        std::string program, name;
    } programs[] = {{kPelkin, "pelkin"}, {kSink, "pelkin_sink"}, {kLatency, "pelkin-latency"}};
    for (const auto &[program, name] : programs) {
        const Outcome outcome = run({program, "--version"}, in(dir));
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        // "<name> 1.2.3", then " (commit <hash>)" where the build had one.
        const std::string &line = outcome.out;
        const std::string digits = "0123456789";
        ASSERT_EQ(line.rfind(name + " ", 0), 0U) << line;
        ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
        const size_t end = line.find_first_not_of(digits + ".", name.size() + 1);
        EXPECT_GT(end, name.size() + 1) << line;
        const std::string rest = line.substr(end);
        if (rest != "\n") {
            EXPECT_EQ(rest.rfind(" (commit ", 0), 0U) << line;
            EXPECT_EQ(rest.substr(rest.size() - 2), ")\n") << line;
        }

        // Beside other arguments it is no option but a wrong count.
        EXPECT_EQ(run({program, "--version", "a", "b"}, in(dir)).status, 2);
    }
}

TEST_F(RunDirectory, HelpOrVersionThatCannotBeWrittenIsAFailure) {
    const struct {
        std::string program, name;
    } programs[] = {{kPelkin, "pelkin"}, {kSink, "pelkin_sink"}, {kLatency, "pelkin-latency"}};
    const struct {
        std::string option, what;
    } outputs[] = {{"--help", "help"}, {"--version", "version"}};
    const TempDir scratch;
    RunOptions closed;
    closed.closed_descriptors = {1};
    // Each with the system's reason, which tells a full disk from the rest.
    const struct {
        RunOptions options;
        std::string why;
    } cases[] = {{output_to("/dev/full"), "No space left on device"},
                 {closed, "Bad file descriptor"},
                 {past_file_size_limit(scratch), "File too large"}};
    for (const auto &p : programs) {
        for (const auto &o : outputs) {
            for (auto [options, why] : cases) {
                options.cwd = dir.path();
                const Outcome outcome = run({p.program, o.option}, options);
                EXPECT_EQ(outcome.status, 1);
                EXPECT_EQ(outcome.err, p.name + ": cannot write the " + o.what + ": " + why + "\n");
            }
        }
    }
}

TEST_F(RunDirectory, MissingPipeIsReportedByBothPrograms) {
    unlink((dir / "the_named_pipe").c_str());
    const Outcome outcome = pelkin({"512", "1000"});
    expect_failure(outcome, "Fifo::Fifo: open(): No such file or directory\n");
}

TEST_F(RunDirectory, AnythingButANamedPipeUnderItsNameIsLeftAlone) {
    unlink((dir / "the_named_pipe").c_str());
    write_file(dir / "the_named_pipe", "precious");
    expect_failure(pelkin({"512", "100"}), "Fifo::Fifo: not a named pipe\n");
    EXPECT_EQ(read_file(dir / "the_named_pipe"), "precious");

    // Which cannot even be opened for writing, but is told apart the same way.
    unlink((dir / "the_named_pipe").c_str());
    ASSERT_EQ(mkdir((dir / "the_named_pipe").c_str(), 0700), 0);
    const Outcome outcome = pelkin({"512", "100"});
    expect_failure(outcome, "Fifo::Fifo: not a named pipe\n");
    EXPECT_EQ(outcome.err.find("open()"), std::string::npos) << outcome.err;
}

TEST_F(RunDirectory, ReceiverThatNeverOpensThePipe) {
    const struct {
        const char *setup;  // nullptr: no receiver at all
        const char *message;
    } cases[] = {
        {nullptr, "Process::Process: execve(): No such file or directory\n"},
        {"not executable", "Process::Process: execve(): Permission denied\n"},
        {"#!/bin/sh\nexit 0\n", "Fifo::Fifo: the reader ended before opening the_named_pipe\n"},
        {"#!/bin/sh\nexit 7\n", "Fifo::Fifo: the reader ended before opening the_named_pipe\n"},
    };
    for (const auto &c : cases) {
        unlink((dir / "pelkin_sink").c_str());
        if (c.setup != nullptr) {
            const bool script = c.setup[0] == '#';
            write_file(dir / "pelkin_sink", c.setup, script ? 0755 : 0644);
        }
        const Outcome outcome = pelkin({"512", "100"});
        expect_failure(outcome, c.message);
        expect_failure(outcome, "Fifo::Fifo: the reader ended before opening the_named_pipe\n");
    }
}

TEST_F(RunDirectory, ReceiverThatDoesNotEndCleanlyFailsTheRun) {
    // Size 4 over no time is exactly 8 bytes: one data message, one terminator.
    const struct {
        const char *script;
        const char *message;
    } cases[] = {
        {"head -c 8 the_named_pipe >/dev/null; exit 3",
         "pelkin: the receiver ended with status 3\n"},
        {"head -c 8 the_named_pipe >/dev/null; kill -9 $$",
         "pelkin: the receiver ended with status 137\n"},
    };
    for (const auto &c : cases) {
        fake_receiver(c.script);
        expect_failure(pelkin({"4", "0"}), c.message);
    }
}

TEST_F(RunDirectory, ReceiverThatVanishesMidRunBreaksThePipe) {
    // The receiver also checks that it was given default SIGPIPE handling.
    fake_receiver(
        "grep -q '^SigIgn:.*[0-9a-f]*[13579bdf]...$' /proc/self/status && echo 'SIGPIPE ignored' >&2\n"
        "head -c 100000 the_named_pipe >/dev/null");
    const Outcome outcome = pelkin({"4096", "5000"});
    expect_failure(outcome, "Fifo::send: write(): Broken pipe\n");
    EXPECT_EQ(outcome.err.find("SIGPIPE ignored"), std::string::npos) << outcome.err;
}

// Opens the pipe for writing once a reader has it open, as a stray writer
// from outside would; -1 if none comes within a few seconds. Writes on it
// block, as a shell's would, while the pipe is full.
int open_when_read(const std::string &pipe) {
    const double deadline = monotonic_seconds() + 5.0;
    int fd = -1;
    while ((fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) == -1 &&
           monotonic_seconds() < deadline) {
        usleep(1000);
    }
    if (fd != -1 && fcntl(fd, F_SETFL, 0) == -1) {
        close(fd);
        return -1;
    }
    return fd;
}

// True once `pid` has `path` open, for at most a few seconds.
bool comes_to_open(pid_t pid, const std::string &path) {
    const std::string wanted = std::filesystem::canonical(path).string();
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const double deadline = monotonic_seconds() + 5.0;
    while (monotonic_seconds() < deadline) {
        std::error_code gone;
        for (const auto &entry : std::filesystem::directory_iterator(fds, gone)) {
            std::error_code closed;
            if (std::filesystem::read_symlink(entry.path(), closed).string() == wanted) {
                return true;
            }
        }
        usleep(1000);
    }
    return false;
}

TEST_F(RunDirectory, StrayByteFromOutsideFailsTheRunInsteadOfHangingIt) {
    const TempDir scratch;
    const Started sender = start({kPelkin, "4096", "250"}, in(dir), scratch);
    // Once both programs have the pipe open, so that the byte lands mid-run.
    ASSERT_TRUE(comes_to_open(sender.pid, dir / "the_named_pipe"));
    const int fd = open_when_read(dir / "the_named_pipe");
    ASSERT_NE(fd, -1);
    // Between two whole messages, since writes of a page are atomic: every
    // message after it is cut one byte late, and no terminator is ever seen.
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);
    const Outcome outcome = finish(sender, 5);
    expect_failure(outcome, "Fifo::receive: end of file after 1 of 4096 bytes\n");
    expect_failure(outcome, "pelkin: the receiver ended with status 1\n");
}

TEST_F(RunDirectory, ReceiverThatReadsToEndOfFileEnds) {
    // What the receiver prints must not end up in the report.
    fake_receiver("cat the_named_pipe >/dev/null; printf 'GARBAGE\\n'");
    const Outcome outcome = pelkin({"4096", "50"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out.rfind("4096\t", 0), 0U) << outcome.out;
    EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << outcome.out;
    EXPECT_EQ(outcome.err, "GARBAGE\n");
}

TEST_F(RunDirectory, SecondReceiverStartedByHandCannotHangARun) {
    // One of the two takes the terminator, if either does; the other meets
    // end of file.
    const TempDir scratch;
    const Started by_hand = start({kSink, "the_named_pipe", "4096"}, in(dir), scratch);
    const Outcome outcome = pelkin({"4096", "50"});
    const Outcome by_hand_outcome = finish(by_hand, 5);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_FALSE(by_hand_outcome.timed_out);
    EXPECT_TRUE(outcome.status == 0 || outcome.status == 1) << outcome.status;
    EXPECT_TRUE(by_hand_outcome.status == 0 || by_hand_outcome.status == 1);
    EXPECT_FALSE(outcome.status == 0 && by_hand_outcome.status == 0);
    EXPECT_TRUE(processes_in(dir.path()).empty());
}

// With a third process holding the pipe open, a write never fails for want
// of a reader: the sender must see its receiver's end itself, even when its
// caller left SIGCHLD blocked.
TEST_F(RunDirectory, ReceiverThatEndsWhileOthersHoldThePipeFailsTheRun) {
    const PipeHolder holder(dir / "the_named_pipe");
    const struct {
        const char *receiver;  // nullptr: none at all
        const char *message;
    } cases[] = {
        {nullptr, "Fifo::send: the reader ended with status 1 before the end of the stream\n"},
        {"exit 3", "Fifo::send: the reader ended with status 3 before the end of the stream\n"},
        {"exit 0", "Fifo::send: the reader ended with status 0 before the end of the stream\n"},
        {"head -c 200000 the_named_pipe >/dev/null",
         "Fifo::send: the reader ended with status 0 before the end of the stream\n"},
    };
    for (const std::vector<int> &blocked : {std::vector<int>{}, std::vector<int>{SIGCHLD}}) {
        for (const auto &c : cases) {
            if (c.receiver == nullptr) {
                unlink((dir / "pelkin_sink").c_str());
            } else {
                fake_receiver(c.receiver);
            }
            RunOptions options;
            options.blocked_signals = blocked;
            options.timeout_seconds = 5;
            expect_failure(pelkin({"4096", "5000"}, options), c.message);
            holder.leftover();  // what the sender wrote before it noticed
        }
    }
}

TEST_F(RunDirectory, ReceiverKilledWhileOthersHoldThePipeFailsTheRun) {
    const PipeHolder holder(dir / "the_named_pipe");
    const TempDir scratch;
    const Started sender = start({kPelkin, "4096", "5000"}, in(dir), scratch);
    ASSERT_TRUE(sender_and_receiver_run_in(dir.path()));
    for (const pid_t pid : processes_in(dir.path())) {
        if (pid != sender.pid) {
            kill(pid, SIGKILL);
        }
    }
    expect_failure(finish(sender, 10),
                   "Fifo::send: the reader ended with status 137 before the end of the stream\n");
}

TEST_F(RunDirectory, StraySigchldDoesNotEndARun) {
    const TempDir scratch;
    const Started sender = start({kPelkin, "4096", "300"}, in(dir), scratch);
    ASSERT_TRUE(sender_and_receiver_run_in(dir.path()));
    for (int i = 0; i < 20; ++i) {
        kill(sender.pid, SIGCHLD);
        usleep(5000);
    }
    const Outcome outcome = finish(sender, 10);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out.rfind("4096\t", 0), 0U) << outcome.out;
}

TEST_F(RunDirectory, BufferThatCannotBeHadFailsTheRun) {
    // "-1" is the largest size of all.
    const Outcome outcome = pelkin({"-1", "100"}, limited(512UL << 20));
    expect_failure(outcome, "Sender: cannot allocate a message buffer of 4294967295 bytes\n");
}

TEST_F(RunDirectory, SecondRunInTheSameDirectoryFailsAtOnce) {
    const TempDir scratch;
    // The first run's receiver waits at a gate until the second run is
    // over, so the first holds the directory throughout however slowly
    // either starts.
    const std::string gate = scratch / "gate";
    make_fifo(gate);
    fake_receiver("read -r _ < " + gate + "\nexec " + kSink + " \"$@\"");
    const Started first = start({kPelkin, "4096", "50"}, in(dir), scratch);
    ASSERT_TRUE(sender_and_receiver_run_in(dir.path()));
    const Outcome second = pelkin({"4096", "100"});
    const int opened = open_when_read(gate);
    ASSERT_NE(opened, -1) << "the first run's receiver never came to the gate";
    EXPECT_EQ(write(opened, "go\n", 3), 3);
    close(opened);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("DirectoryLock::DirectoryLock: another run is using directory"),
              std::string::npos)
        << second.err;
    EXPECT_LT(second.seconds, 1.0);
    const Outcome first_outcome = finish(first, 10);
    EXPECT_EQ(first_outcome.status, 0) << first_outcome.err;
    EXPECT_EQ(first_outcome.out.rfind("4096\t", 0), 0U);
    // The hold goes with the run.
    unlink((dir / "pelkin_sink").c_str());
    ASSERT_EQ(symlink(kSink.c_str(), (dir / "pelkin_sink").c_str()), 0);
    EXPECT_EQ(pelkin({"4096", "10"}).status, 0);
}

TEST_F(RunDirectory, KilledSenderTakesItsReceiverWithIt) {
    const TempDir scratch;
    const Started sender = start({kPelkin, "4096", "5000"}, in(dir), scratch);
    ASSERT_TRUE(sender_and_receiver_run_in(dir.path()));
    ASSERT_EQ(kill(sender.pid, SIGKILL), 0);
    EXPECT_EQ(finish(sender, 5).status, 128 + SIGKILL);
    EXPECT_TRUE(no_processes_in(dir.path(), 2.0));
}

TEST_F(RunDirectory, RunsWhenItsParentIgnoresSigchld) {
    // As a parent that ignored SIGCHLD leaves it across exec.
    RunOptions options;
    options.ignored_signals = {SIGCHLD};
    const Outcome outcome = pelkin({"512", "20"}, options);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out.rfind("512\t", 0), 0U) << outcome.out;
    EXPECT_EQ(outcome.err, "");
}

TEST_F(RunDirectory, ClosedStandardStreamsKeepPelkinsTextOutOfThePipe) {
    // A third process on the pipe keeps whatever is written into it there.
    const PipeHolder holder(dir / "the_named_pipe");
    const struct {
        std::vector<int> closed;
        std::vector<std::string> arguments;
        rlim_t address_space;
        const char *message;  // on standard error, where that is open
    } cases[] = {
        // The buffer's failure has nowhere to be reported, not the pipe.
        {{1, 2}, {"-1", "100"}, 512UL << 20, ""},
        {{0, 1},
         {"512", "20"},
         RLIM_INFINITY,
         "pelkin: cannot write the report: Bad file descriptor\n"},
        {{1},
         {"512", "20"},
         RLIM_INFINITY,
         "pelkin: cannot write the report: Bad file descriptor\n"},
        {{0, 1, 2}, {"512", "20"}, RLIM_INFINITY, ""},
    };
    for (const auto &c : cases) {
        RunOptions options = limited(c.address_space);
        options.closed_descriptors = c.closed;
        const Outcome outcome = pelkin(c.arguments, options);
        EXPECT_EQ(outcome.status, 1) << c.arguments[0];
        EXPECT_EQ(outcome.err, c.message);
        EXPECT_EQ(holder.leftover(), "");
        EXPECT_TRUE(processes_in(dir.path()).empty());
    }
}

TEST_F(RunDirectory, ReportThatCannotBeWrittenIsAFailure) {
    const TempDir scratch;
    const struct {
        RunOptions options;
        const char *why;
    } cases[] = {{output_to("/dev/full"), "No space left on device"},
                 {past_file_size_limit(scratch), "File too large"}};
    for (const auto &[options, why] : cases) {
        const Outcome outcome = pelkin({"512", "10"}, options);
        EXPECT_EQ(outcome.status, 1) << options.stdout_path;
        EXPECT_EQ(outcome.err, std::string("pelkin: cannot write the report: ") + why + "\n");
        EXPECT_TRUE(processes_in(dir.path()).empty());
    }
}

// Whatever ends pelkin ends what its receiver started too: the receiver's
// children run in its process group, not in pelkin's.
TEST_F(RunDirectory, NothingTheReceiverStartedOutlivesTheRun) {
    const struct {
        std::string receiver;
        int status;
    } cases[] = {
        {"sleep 60 & exec " + kSink + " \"$@\"", 0},
        {"sleep 60 & exit 3", 1},
    };
    for (const auto &c : cases) {
        fake_receiver(c.receiver);
        EXPECT_EQ(pelkin({"4096", "20"}).status, c.status) << c.receiver;
        EXPECT_TRUE(no_processes_in(dir.path(), 2.0)) << c.receiver;
    }
}

TEST_F(RunDirectory, SignalThatEndsPelkinEndsAllTheReceiverStarted) {
    fake_receiver(kReceiverWithAChild);
    const struct {
        int signal_number;
        bool ignored;  // at start, as nohup or a script's background job leave it
    } cases[] = {
        {SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGUSR1, false}, {SIGHUP, true},
    };
    for (const auto &c : cases) {
        const TempDir scratch;
        RunOptions options = in(dir);
        if (c.ignored) {
            options.ignored_signals = {c.signal_number};
        }
        const Started sender = start({kPelkin, "4096", "1000"}, options, scratch);
        ASSERT_TRUE(processes_come_into(dir.path(), kProcessesWithAChild, 5.0));
        ASSERT_EQ(kill(sender.pid, c.signal_number), 0);
        if (c.ignored) {
            usleep(100 * 1000);
            EXPECT_EQ(processes_in(dir.path()).size(), kProcessesWithAChild);
            ASSERT_EQ(kill(sender.pid, SIGTERM), 0);
        }
        const Outcome outcome = finish(sender, 5);
        EXPECT_EQ(outcome.status, 128 + (c.ignored ? SIGTERM : c.signal_number)) << outcome.err;
        EXPECT_TRUE(no_processes_in(dir.path(), 2.0)) << c.signal_number;
    }
}

TEST_F(RunDirectory, CtrlCInATerminalEndsAllTheReceiverStarted) {
    fake_receiver(kReceiverWithAChild);
    const Terminal terminal;
    const TempDir scratch;
    const Started sender = terminal.start({kPelkin, "4096", "1000"}, dir.path(), false, scratch);
    ASSERT_TRUE(processes_come_into(dir.path(), kProcessesWithAChild, 5.0));
    terminal.type("\x03");
    EXPECT_EQ(finish(sender, 5).status, 128 + SIGINT) << terminal.shown();
    EXPECT_TRUE(no_processes_in(dir.path(), 2.0));
}

// The receiver runs in a background group of pelkin's terminal, where the
// terminal would stop it.
TEST_F(RunDirectory, ReceiverThatUsesTheTerminalIsNotStopped) {
    const struct {
        std::string receiver;
        bool tostop;
    } cases[] = {
        {"read line; exec " + kSink + " \"$@\"", false},
        {"echo note >&2; exec " + kSink + " \"$@\"", true},
    };
    for (const auto &c : cases) {
        fake_receiver(c.receiver);
        const Terminal terminal;
        const TempDir scratch;
        const Started sender =
            terminal.start({kPelkin, "4096", "20"}, dir.path(), c.tostop, scratch);
        const Outcome outcome = finish(sender, 5);
        const std::string shown = terminal.shown();
        EXPECT_EQ(outcome.status, 0) << c.receiver << ": " << shown;
        EXPECT_NE(shown.find("4096\t"), std::string::npos) << shown;
    }
}

// A pipe keeps its capacity only while it is open, so the test holds each
// fresh pipe across the run to see what pelkin left it with.
TEST_F(RunDirectory, PipeSizeFromTheEnvironment) {
    int unused[2];
    ASSERT_EQ(pipe(unused), 0);
    const int default_capacity = fcntl(unused[1], F_GETPIPE_SZ);
    close(unused[0]);
    close(unused[1]);
    const struct {
        const char *value;  // nullptr: unset
        int capacity;
    } cases[] = {
        {nullptr, default_capacity},
        {"1048576", 1 << 20},
        {"256K", 256 << 10},
        // Rounded up to a power of two pages.
        {"5000", 8192},
    };
    for (const auto &c : cases) {
        unlink((dir / "the_named_pipe").c_str());
        make_fifo(dir / "the_named_pipe");
        const int held = open((dir / "the_named_pipe").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_NE(held, -1);
        RunOptions options;
        if (c.value != nullptr) {
            options.environment = {std::string("PELKIN_PIPE_SIZE=") + c.value};
        }
        const Outcome outcome = pelkin({"4096", "20"}, options);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.out.rfind("4096\t", 0), 0U) << outcome.out;
        EXPECT_EQ(fcntl(held, F_GETPIPE_SZ), c.capacity) << (c.value ? c.value : "unset");
        close(held);
    }
}

TEST_F(RunDirectory, PipeSizeThatCannotBeHadEndsTheRunBeforeAnyData) {
    // Twice the most an unprivileged pipe may hold, whatever it is here.
    const long most = std::stol(read_file("/proc/sys/fs/pipe-max-size"));
    const std::string too_large = std::to_string(2 * most);
    const struct {
        std::string value, message;
    } cases[] = {
        {"abc", "pelkin: PELKIN_PIPE_SIZE=\"abc\": not a whole number of bytes"},
        {"-5", "pelkin: PELKIN_PIPE_SIZE=\"-5\": not a whole number of bytes"},
        {"", "pelkin: PELKIN_PIPE_SIZE=\"\": not a whole number of bytes"},
        {"0", "pelkin: PELKIN_PIPE_SIZE=\"0\": a pipe cannot hold zero bytes"},
        {"2G", "pelkin: PELKIN_PIPE_SIZE=\"2G\": not a whole number of bytes"},
        // Refused by the kernel once the receiver runs and the pipe is open.
        {too_large, "Fifo::set_capacity: fcntl(F_SETPIPE_SZ) of " + too_large +
                        " bytes: Operation not permitted (above pipe-max-size, " +
                        std::to_string(most) + " bytes"},
    };
    for (const auto &c : cases) {
        RunOptions options;
        options.environment = {"PELKIN_PIPE_SIZE=" + c.value};
        options.without_cap_sys_resource = true;
        expect_failure(pelkin({"4096", "5000"}, options), c.message);
    }
}

// The receiver by hand, against a writer that is this test.
TEST_F(RunDirectory, ReceiverByHand) {
    const struct {
        std::string size, stream;
        int status;
        std::string err;
    } cases[] = {
        {"8", "abcdefgh********", 0, ""},
        {"0", "", 0, ""},
        {"512", std::string(10, 'x'), 1, "Fifo::receive: end of file after 10 of 512 bytes\n"},
    };
    for (const auto &c : cases) {
        const TempDir scratch;
        const Started sink = start({kSink, "the_named_pipe", c.size}, in(dir), scratch);
        const int fd = open((dir / "the_named_pipe").c_str(), O_WRONLY);
        ASSERT_NE(fd, -1);
        EXPECT_EQ(write(fd, c.stream.data(), c.stream.size()),
                  static_cast<ssize_t>(c.stream.size()));
        close(fd);
        const Outcome outcome = finish(sink, 5);
        EXPECT_EQ(outcome.status, c.status) << c.size;
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "");
    }
}

}  // namespace
