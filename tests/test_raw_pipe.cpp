// The raw pipe reference end to end: it reports as pelkin does, so that the
// tools can read both the same way, and fails as the other programs do.

#include <gtest/gtest.h>

#include <sched.h>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

const std::string kRawPipe = PELKIN_RAW_PIPE_BIN;

int first_allowed_cpu() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    EXPECT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &cpus)) {
            return cpu;
        }
    }
    return 0;
}

Outcome raw_pipe_in(const TempDir &dir, const std::vector<std::string> &arguments) {
    std::vector<std::string> argv{kRawPipe};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunOptions options;
    options.cwd = dir.path();
    return run(argv, options);
}

TEST(RawPipe, ReportsSizeTabThroughputWithOrWithoutAPinnedReader) {
    const std::string cpu = std::to_string(first_allowed_cpu());
    for (const auto &arguments : std::vector<std::vector<std::string>>{
             {"4096", "30"}, {"1", "20", cpu}, {"65536", "20", cpu}}) {
        TempDir dir;
        make_fifo(dir / "the_named_pipe");
        const Outcome outcome = raw_pipe_in(dir, arguments);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        const std::string prefix = arguments[0] + "\t";
        ASSERT_EQ(outcome.out.rfind(prefix, 0), 0U) << outcome.out;
        EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << outcome.out;
        EXPECT_GT(std::stod(outcome.out.substr(prefix.size())), 0.0) << outcome.out;
        EXPECT_TRUE(processes_in(dir.path()).empty());
    }
}

TEST(RawPipe, FailuresSayWhatAndLeaveNothingRunning) {
    const struct {
        std::vector<std::string> arguments;
        bool with_pipe;
        int status;
        std::string message;
    } cases[] = {
        {{"4096"}, true, 2, "usage: " + kRawPipe + " <message_size> <time to run> [<reader cpu>]\n"},
        {{"0", "10"}, true, 1, "pelkin_raw_pipe: the message size must be at least 1\n"},
        {{"64", "10", "x"}, true, 1, "pelkin_raw_pipe: not a CPU number: \"x\"\n"},
        {{"64", "10"}, false, 1, "No such file or directory"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        if (c.with_pipe) {
            make_fifo(dir / "the_named_pipe");
        }
        const Outcome outcome = raw_pipe_in(dir, c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.message;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_LT(outcome.seconds, 3.0);
        EXPECT_TRUE(processes_in(dir.path()).empty());
    }
}

}  // namespace
