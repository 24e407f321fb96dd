// pelkin-transport end to end: each run in an empty working directory of
// its own, with TMPDIR pointed at another, both checked for what it left,
// and /dev/shm for any object of its.

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "OwnDirectories.h"
#include "TestSupport.h"

namespace {

const std::string kTransport = PELKIN_TRANSPORT_BIN;
const std::string kUsage =
    "usage: " + kTransport +
    " [--cpus S:R|C] [--pipe-size BYTES] <transport> <message_size> <time to run>\n";
const char *const kTransports[] = {"fifo", "pipe", "unix",  "tcp", "vmsplice",
                                   "shm",  "spin", "futex", "mq"};

bool is_mq(const char *name) { return std::string(name) == "mq"; }

// The objects under /dev/shm that the run of `pid` made (named after it).
std::vector<std::string> shared_memory_of(pid_t pid) {
    std::vector<std::string> found;
    // The closing hyphen keeps the objects of process 123 out of the list for process 12; rfind
    // with position 0 matches at the start of the name only.
    const std::string prefix = "pelkin-" + std::to_string(pid) + "-";
    for (const std::string &name : entries_of("/dev/shm")) {
        if (name.rfind(prefix, 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// The inodes of the sockets that listen for TCP connections, all users'.
std::set<std::string> listening_sockets() {
    std::set<std::string> inodes;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table holds the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The inode is the tenth field between blanks; pairs such as the send and receive
            // queues are joined by a colon and read as one.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // State 0A, hexadecimal for 10, is TCP_LISTEN.
            if (state == "0A") {
                inodes.insert(inode);
            }
        }
    }
    return inodes;
}

// The sockets that process `pid` holds, by inode.
std::set<std::string> sockets_of(pid_t pid) {
    std::set<std::string> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string &name : entries_of(folder)) {
        char target[256];
        const ssize_t length = readlink((folder + "/" + name).c_str(), target, sizeof target - 1);
        // readlink writes no closing zero, so its length is what bounds the text. It gives -1 for
        // a descriptor that has closed meanwhile; the link is then empty and is passed over.
        const std::string link(target, length > 0 ? static_cast<size_t>(length) : 0);
        if (link.rfind("socket:[", 0) == 0) {
            // Takes the digits between the brackets: socket:[12345] has 14 characters, so 14 - 9 =
            // 5 are taken from position 8.
            inodes.insert(link.substr(8, link.size() - 9));
        }
    }
    return inodes;
}

// Tests that act on a run while it goes call start_transport and later finish; the others call
// transport, which does both and looks for shared memory left behind. The processes of a run are
// found by the working directory they share, so one run has to end before the next starts.
class TransportCommand : public OwnDirectories {
protected:
    Started start_transport(const std::vector<std::string> &arguments, RunOptions options = {}) {
        return start(argv_of(kTransport, arguments), in_own_directories(options), scratch);
    }

    Outcome transport(const std::vector<std::string> &arguments, RunOptions options = {}) {
        const Started started = start_transport(arguments, options);
        const Outcome outcome = finish(started, 10);
        // Looked for once the run has ended, under the id of the process started, since that id is
        // part of the objects' names.
        EXPECT_EQ(shared_memory_of(started.pid), std::vector<std::string>{});
        return outcome;
    }

    // The receiver of a run that has begun, once both ends run.
    pid_t receiver_of(const Started &started) {
        // The working directory marks the processes of the run, so one found there that is not the
        // started process is taken as the receiver. The result is -1 when there is none.
        EXPECT_TRUE(processes_come_into(cwd.path(), 2, 5.0));
        for (const pid_t pid : processes_in(cwd.path())) {
            if (pid != started.pid) {
                return pid;
            }
        }
        return -1;
    }
};

TEST_F(TransportCommand, EveryTransportCarriesTheStreamAndReportsAsPelkinDoes) {
    const std::vector<int> cpus = allowed_cpu_numbers();
    const std::string pair = std::to_string(cpus.front()) + ":" + std::to_string(cpus.back());
    const std::string one = std::to_string(cpus.back());
    RunOptions with_variable;
    with_variable.environment.push_back("PELKIN_PIPE_SIZE=64K");
    const struct {
        std::vector<std::string> options;
        std::string size, reported;
        RunOptions run;
        // Within a queue's default limits: 8 KiB messages, 10 of them.
        bool queue = true;
    } cases[] = {
        {{"--cpus", pair}, "1", "1", {}},
        // Both ends on one CPU, where a spinning end must give it up.
        {{"--cpus", one}, "4K", "4096", {}},
        {{"--pipe-size=128K"}, "4k", "4096", {}, false},
        {{"--pipe-size=16KiB"}, "8KiB", "8192", {}},
        // Larger than a pipe holds, and than the ring's 64 KiB: two slots.
        {{}, "100000", "100000", with_variable, false},
    };
    for (const char *name : kTransports) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << name << " " << c.size);
            if (is_mq(name) && !c.queue) {
                continue;
            }
            std::vector<std::string> arguments = c.options;
            arguments.insert(arguments.end(), {name, c.size, "5"});
            const Outcome outcome = transport(arguments, c.run);
            ASSERT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(outcome.err, "");
            const std::string prefix = c.reported + "\t";
            ASSERT_EQ(outcome.out.rfind(prefix, 0), 0U) << outcome.out;
            const std::string rate = outcome.out.substr(prefix.size());
            EXPECT_EQ(rate.find('\n'), rate.size() - 1) << outcome.out;
            EXPECT_GT(std::stod(rate), 0) << outcome.out;
            expect_nothing_left();
        }
    }
}

TEST_F(TransportCommand, BadArgumentsExitTwoWithNothingOnStandardOutput) {
    const char kSize[] =
        "not a message size (a whole number of bytes from 1 to 4294967295, as 4096, 4K, 4k, 4KiB "
        "or 1M)";
    const char kTime[] = "not a time to run in milliseconds (a plain number)";
    RunOptions bad_variable;
    bad_variable.environment.push_back("PELKIN_PIPE_SIZE=64KB");
    const struct {
        std::vector<std::string> arguments;
        std::string message;  // what is wrong, before the usage line
        RunOptions run;
    } cases[] = {
        {{}, "too few arguments: 0 given, 3 wanted", {}},
        {{"fifo", "4"}, "too few arguments: 2 given, 3 wanted", {}},
        {{"fifo", "4", "10", "7"}, "too many arguments: \"7\"", {}},
        {{"fifo", "4", "10", "7", "8"}, "too many arguments: \"7\"", {}},
        {{"pipes", "4", "10"},
         "not a transport (fifo, pipe, unix, tcp, vmsplice, shm, spin, futex or mq): \"pipes\"",
         {}},
        {{"pipe", "0", "10"}, std::string(kSize) + ": \"0\"", {}},
        {{"pipe", "16abc", "10"}, std::string(kSize) + ": \"16abc\"", {}},
        {{"pipe", "4096M", "10"}, std::string(kSize) + ": \"4096M\"", {}},
        {{"pipe", "4", "1e3"}, std::string(kTime) + ": \"1e3\"", {}},
        {{"pipe", "4", "-5"}, "unknown option: \"-5\"", {}},
        {{"--cpus", "1:", "pipe", "4", "10"}, "not a CPU or a pair S:R of CPUs: \"1:\"", {}},
        {{"--cpus", "1", "--cpus=2", "pipe", "4", "10"}, "option given twice: \"--cpus\"", {}},
        {{"--pipe-size"}, "option without its value: \"--pipe-size\"", {}},
        {{"--pipe-size", "0", "pipe", "4", "10"},
         "--pipe-size: a pipe cannot hold zero bytes: \"0\"",
         {}},
        {{"pipe", "4", "10"},
         "PELKIN_PIPE_SIZE: not a whole number of bytes (as 4096, 4K, 4k, 4KiB or 1M): \"64KB\"",
         bad_variable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome outcome = transport(c.arguments, c.run);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "pelkin-transport: " + c.message + "\n" + kUsage);
    }
    // --pipe-size wins over the variable, which is then not read.
    const Outcome outcome = transport({"--pipe-size", "64K", "pipe", "4", "1"}, bad_variable);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    expect_nothing_left();
}

TEST_F(TransportCommand, WhatTheSystemRefusesExitsOneWithNothingOnStandardOutput) {
    RunOptions full;
    full.stdout_path = "/dev/full";
    const struct {
        std::vector<std::string> arguments;
        RunOptions run;
        std::string message;  // how standard error begins
    } cases[] = {
        // The kernel caps socket buffers at net.core.wmem_max and rmem_max
        // without a word, for root too.
        {{"--pipe-size", "1024M", "unix", "4", "10"},
         {},
         "UnixSocketTransport::UnixSocketTransport: setsockopt(SO_SNDBUF) of 1073741824 bytes: "
         "the socket holds "},
        {{"--pipe-size", "1024M", "tcp", "4", "10"},
         {},
         "TcpTransport::TcpTransport: setsockopt(SO_SNDBUF) of 1073741824 bytes: the socket "
         "holds "},
        {{"--cpus", "1023", "shm", "4", "10"},
         {},
         "pelkin-transport: CPU 1023 for the sender is not one this process may run on"},
        {{"pipe", "4", "10"},
         full,
         "pelkin-transport: cannot write the report: No space left on device\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome outcome = transport(c.arguments, c.run);
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        EXPECT_EQ(outcome.err.rfind(c.message, 0), 0U) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        expect_nothing_left();
    }
}

TEST_F(TransportCommand, AReceiverThatEndsEarlyFailsTheRun) {
    for (const char *name : kTransports) {
        SCOPED_TRACE(name);
        const Started started = start_transport({name, "1000", "5000"});
        const pid_t receiver = receiver_of(started);
        ASSERT_GT(receiver, 0);
        kill(receiver, SIGKILL);
        const Outcome outcome = finish(started, 5);
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        EXPECT_LT(outcome.seconds, 3.0);
        // Mid-stream, or where the kill came first, before the receiver was
        // ready, or (the fifo's writer) before it opened.
        const bool fifo = std::string(name) == "fifo";
        const bool said =
            outcome.err.find("::send: the receiver ended with status 137 before the end of the "
                             "stream\n") != std::string::npos ||
            outcome.err.find("::claim: the receiver ended with status 137 before the end of the "
                             "stream\n") != std::string::npos ||
            outcome.err ==
                "pelkin-transport: the receiver ended with status 137 before it was ready\n" ||
            (fifo && outcome.err.rfind("Fifo::Fifo: the reader ended before opening ", 0) == 0);
        EXPECT_TRUE(said) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(shared_memory_of(started.pid), std::vector<std::string>{});
        expect_nothing_left();
    }
}

TEST_F(TransportCommand, SignalsEndBothEndsAndLeaveNothing) {
    const struct {
        const char *name;
        int signal_number;
        bool to_group;  // as Ctrl-C in a terminal, which reaches the receiver too
    } cases[] = {{"fifo", SIGTERM, false}, {"pipe", SIGINT, true},     {"unix", SIGHUP, false},
                 {"tcp", SIGTERM, false},  {"vmsplice", SIGINT, true}, {"shm", SIGTERM, false},
                 {"spin", SIGINT, true},   {"futex", SIGHUP, false},   {"mq", SIGTERM, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Started started = start_transport({c.name, "4096", "5000"});
        const pid_t receiver = receiver_of(started);
        // Once running, the named pipe and its directory are gone, no
        // object is left under /dev/shm and no socket listens.
        const double deadline = monotonic_seconds() + 5;
        while (!entries_of(tmpdir.path()).empty() && monotonic_seconds() < deadline) {
            usleep(2000);
        }
        EXPECT_EQ(entries_of(tmpdir.path()), std::vector<std::string>{});
        EXPECT_EQ(shared_memory_of(started.pid), std::vector<std::string>{});
        const std::set<std::string> listening = listening_sockets();
        for (const pid_t pid : {started.pid, receiver}) {
            for (const std::string &inode : sockets_of(pid)) {
                EXPECT_EQ(listening.count(inode), 0U) << "socket " << inode;
            }
        }
        kill(c.to_group ? -started.pid : started.pid, c.signal_number);
        const Outcome outcome = finish(started, 5);
        EXPECT_EQ(outcome.status, 128 + c.signal_number) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        expect_nothing_left();
    }
}

// A number of /proc/sys/fs/mqueue.
std::string mqueue_setting(const std::string &name) {
    std::string text = read_file("/proc/sys/fs/mqueue/" + name);
    return text.substr(0, text.find('\n'));
}

TEST_F(TransportCommand, AQueueTheSystemRefusesIsSaidWithTheLimitAndHowToRaiseIt) {
    const std::string msgsize_max = mqueue_setting("msgsize_max");
    const std::string above = std::to_string(std::stoul(msgsize_max) + 1);
    RunOptions unprivileged;
    unprivileged.without_cap_sys_resource = true;
    // Less than two messages of 8 KiB, whatever the user's other queues hold.
    RunOptions few_bytes;
    few_bytes.message_queues = 10000;
    const std::string queue = "MqTransport::MqTransport: mq_open() of a queue of ";
    const std::string invalid = " bytes: Invalid argument: ";
    const std::string unprivileged_limit =
        ", the limit of a process without CAP_SYS_RESOURCE; raise it as root: sysctl fs.mqueue.";
    const struct {
        std::vector<std::string> arguments;
        RunOptions run;
        std::string message;  // how standard error begins
    } cases[] = {
        {{"mq", above, "10"},
         unprivileged,
         queue + "10 messages of " + above + invalid + "above /proc/sys/fs/mqueue/msgsize_max, " +
             msgsize_max + " bytes" + unprivileged_limit + "msgsize_max=" + above + "\n"},
        {{"--pipe-size", "1M", "mq", "4K", "10"},
         unprivileged,
         queue + "256 messages of 4096" + invalid + "above /proc/sys/fs/mqueue/msg_max, " +
             mqueue_setting("msg_max") + " messages" + unprivileged_limit + "msg_max=256\n"},
        {{"mq", "17M", "10"},
         {},
         queue + "10 messages of 17825792" + invalid +
             "the kernel takes messages of at most 16777216 bytes, whatever its settings\n"},
        // Every depth down to two tried first.
        {{"mq", "8K", "10"},
         few_bytes,
         queue + "2 messages of 8192 bytes: Too many open files: above RLIMIT_MSGQUEUE, 10000 "
                 "bytes for all of this user's queues together"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome outcome = transport(c.arguments, c.run);
        EXPECT_EQ(outcome.status, 3) << outcome.err;
        EXPECT_EQ(outcome.err.rfind(c.message, 0), 0U) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        expect_nothing_left();
    }
}

// No queue is ever left in the mqueue file system that /dev/mqueue would
// show, after a run, during one, or after one killed or refused, and one a
// run killed outright left is removed by the next: mounted in
// a mount and IPC namespace of the test's own, where only its runs' queues
// can be.
TEST_F(TransportCommand, NoQueueIsLeftInTheMqueueFileSystem) {
    const Outcome probe = run({"/usr/bin/unshare", "-m", "-i", "true"}, {});
    if (probe.status != 0) {
        GTEST_SKIP() << "unshare -m -i refused here: " << probe.err;
    }
    const std::string queues = scratch / "mqueue";
    ASSERT_EQ(mkdir(queues.c_str(), 0700), 0);
    const char script[] = R"(set -e
mount -t mqueue none "$1"
"$2" mq 4K 20 >/dev/null
ls -A "$1"
"$2" mq 17M 20 2>/dev/null || ls -A "$1"
"$2" mq 4K 5000 >/dev/null 2>&1 &
sleep 0.3
ls -A "$1"
kill -KILL $!
wait $! || ls -A "$1"
sh -c 'exit 0' & dead=$!
wait $dead
: > "$1/pelkin-$dead-0-1a2b"
: > "$1/pelkin-$$-0-1a2b"
"$2" mq 4K 20 >/dev/null
ls -A "$1" | sed "s/-$$-/-SHELL-/"
rm "$1/pelkin-$$-0-1a2b"
echo checked
)";
    // Another IPC namespace's queues mounted first, as a container's or a
    // chroot's /dev/mqueue may be: a dead process's name there is not ours.
    const char beside[] = R"(set -e
mkdir "$1/foreign" "$1/own"
sh -c 'exit 0' & dead=$!
wait $dead
/usr/bin/unshare -i /bin/sh -c 'mount -t mqueue none "$1" && : > "$1/pelkin-$2-0-1a2b"' \
    sh "$1/foreign" $dead
/usr/bin/unshare -i /bin/sh -c "$3" sh "$1/own" "$2"
ls -A "$1/foreign" | sed "s/-$dead-/-DEAD-/"
)";
    const Outcome outcome = run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", beside, "sh", queues,
                                 kTransport, script},
                                {});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // A queue left by a run killed outright, of a process now gone, is
    // removed by the next run; the live shell's stays, and so does the
    // other namespace's.
    EXPECT_EQ(outcome.out, "pelkin-SHELL-0-1a2b\nchecked\npelkin-DEAD-0-1a2b\n") << outcome.err;
}

// A process id that no process has: a child's, once it has been reaped.
pid_t dead_pid() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

// What a run killed outright between shm_open and shm_unlink leaves, a name
// of the project's form whose process is gone, the next run removes; every
// other entry stays, however it is named or made, also for root.
TEST_F(TransportCommand, ANameLeftByARunKilledOutrightIsRemovedByTheNext) {
    const std::string dead = std::to_string(dead_pid());
    const std::string mine = std::to_string(getpid());
    const std::string target = scratch / "target";
    ASSERT_TRUE(std::ofstream(target).good());
    enum Kind { file, link, fifo, folder, other_users, two_links };
    const struct {
        std::string name;
        Kind kind;
        bool removed;
    } cases[] = {
        {"pelkin-" + dead + "-0-1a2b", file, true},
        {"pelkin-" + dead + "-7-ff", file, true},
        {"pelkin-" + mine + "-0-1a2b", file, false},  // its process runs
        {"pelkin-" + dead + "-1-1a2b", link, false},
        {"pelkin-" + dead + "-2-1a2b", fifo, false},
        {"pelkin-" + dead + "-3-1a2b", folder, false},
        {"pelkin-" + dead + "-4-1a2b", other_users, false},
        {"pelkin-" + dead + "-5-1a2b", two_links, false},
        {"pelkin-" + dead + "-0-1a2b.x", file, false},
        {"pelkin-" + dead + "-0-1A2B", file, false},
        {"pelkin-" + dead + "--1a2b", file, false},
        {"pelkin-" + dead + "-0", file, false},
        {"pelkin-x" + dead + "-0-1a2b", file, false},
        {"other-" + dead + "-0-1a2b", file, false},
    };
    const std::string twin = "/dev/shm/pelkin-test-twin-" + mine;
    const bool root = geteuid() == 0;
    for (const auto &c : cases) {
        const std::string path = "/dev/shm/" + c.name;
        switch (c.kind) {
        case file:
        case other_users:
            ASSERT_TRUE(std::ofstream(path).good()) << path;
            if (c.kind == other_users && root) {
                ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            }
            break;
        case link:
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
            break;
        case fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case folder:
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            break;
        case two_links:
            ASSERT_TRUE(std::ofstream(twin).good());
            ASSERT_EQ(::link(twin.c_str(), path.c_str()), 0);
            break;
        }
    }
    for (const char *name : {"shm", "spin"}) {
        SCOPED_TRACE(name);
        const Outcome outcome = transport({name, "4K", "10"});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
    }
    for (const auto &c : cases) {
        const std::string path = "/dev/shm/" + c.name;
        struct stat status {};
        // Only root can make the file another user's: for anyone else it is
        // a file of its own, which goes like the first.
        const bool removed = c.removed || (c.kind == other_users && !root);
        EXPECT_EQ(lstat(path.c_str(), &status) != 0, removed) << c.name;
        if (c.kind == folder) {
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
    unlink(twin.c_str());
    struct stat status {};
    EXPECT_EQ(stat(target.c_str(), &status), 0);
}

}  // namespace
