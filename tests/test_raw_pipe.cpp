// The raw pipe reference end to end: it reports as pelkin does, so that the
// tools can read both the same way, and fails as the other programs do.

#include <gtest/gtest.h>

#include <cstdint>
#include <sched.h>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "reference/SameWork.h"
#include "wrappers/MessageBuffer.h"

namespace {

const std::string kRawPipe = PELKIN_RAW_PIPE_BIN;

// Starts the program with dir as its working directory, which is where it finds the_named_pipe;
// any cwd the caller set in options is overwritten.
Outcome raw_pipe_in(const TempDir &dir, const std::vector<std::string> &arguments,
                    RunOptions options = {}) {
    std::vector<std::string> argv{kRawPipe};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    options.cwd = dir.path();
    return run(argv, options);
}

TEST(RawPipe, ReportsSizeTabThroughputWithOrWithoutAPinnedReader) {
    const std::string cpu = std::to_string(allowed_cpu_numbers().front());
    // Its numbers are read loosely, as pelkin reads them: a size is what
    // strtol makes of it, a time what strtod does (below zero, one message),
    // so that arguments beginning with '-' are numbers, not options.
    const struct {
        std::vector<std::string> arguments;
        // As the program prints it back, so it shows what was made of the text: " 64abc" counts as
        // 64.
        std::string size;
    } cases[] = {
        {{"4096", "30"}, "4096"},
        {{"1", "20", cpu}, "1"},
        {{"65536", "20", cpu}, "65536"},
        {{"--same-work", "4096", "30"}, "4096"},
        {{"--same-work", "2", "20", cpu}, "2"},
        {{"--same-work", "300", "0"}, "300"},
        {{"--same-work", "1048576", "20", cpu}, "1048576"},
        {{" 64abc", "2e1ms", "+" + cpu}, "64"},
        {{"4096", "-5"}, "4096"},
        {{"64", "--same-work", cpu}, "64"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        // The pipe has to exist beforehand; the program does not make it, as a row of the failure
        // test shows.
        make_fifo(dir / "the_named_pipe");
        const Outcome outcome = raw_pipe_in(dir, c.arguments);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        const std::string prefix = c.size + "\t";
        ASSERT_EQ(outcome.out.rfind(prefix, 0), 0U) << outcome.out;
        // The first newline is the last character, so together with the prefix this holds the
        // report to a single line.
        EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << outcome.out;
        // Reads from just after the tab, so the size cannot be taken for the throughput.
        EXPECT_GT(std::stod(outcome.out.substr(prefix.size())), 0.0) << outcome.out;
        EXPECT_TRUE(processes_in(dir.path()).empty());
    }
}

TEST(RawPipe, AnswersHelpAndVersionAloneOrAfterSameWork) {
    const std::string usage =
        "usage: " + kRawPipe + " [--same-work] <message_size> <time to run> [<reader cpu>]\n";
    const struct {
        std::vector<std::string> arguments;
        // Only the beginning is compared, so the version number may change freely.
        std::string begins;
    } cases[] = {
        {{"--help"}, usage},
        {{"-h"}, usage},
        {{"--same-work", "--help"}, usage},
        {{"--version"}, "pelkin_raw_pipe "},
        {{"--same-work", "--version"}, "pelkin_raw_pipe "},
    };
    for (const auto &c : cases) {
        // No pipe is made here: both answers must come without one to open.
        TempDir dir;
        const Outcome outcome = raw_pipe_in(dir, c.arguments);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out.rfind(c.begins, 0), 0U) << outcome.out;
        EXPECT_EQ(outcome.err, "");
    }
}

TEST(RawPipe, FailuresSayWhatAndLeaveNothingRunning) {
    const std::string usage =
        "usage: " + kRawPipe + " [--same-work] <message_size> <time to run> [<reader cpu>]\n";
    const struct {
        std::vector<std::string> arguments;
        bool with_pipe;
        // 2 for a wrong number of arguments or a repeated option, which also bring the usage line;
        // 1 for the rest.
        int status;
        std::string message;
        std::string environment = "";
    } cases[] = {
        {{"4096"}, true, 2, usage},
        {{"--same-work"}, true, 2, usage},
        {{"--same-work", "1", "2", "3", "4"}, true, 2, usage},
        {{}, true, 2, usage},
        {{"--same-work", "--same-work", "64", "10"},
         true,
         2,
         "pelkin_raw_pipe: option given twice: \"--same-work\"\n" + usage},
        // Options only alone or in front: elsewhere they are the numbers.
        {{"--help", "64"}, true, 1, "pelkin_raw_pipe: the message size must be at least 1\n"},
        {{"--same-work=1", "64", "10"},
         true,
         1,
         "pelkin_raw_pipe: the message size must be at least 1\n"},
        {{"64", "10", "--same-work"},
         true,
         1,
         "pelkin_raw_pipe: not a CPU number: \"--same-work\"\n"},
        {{"0", "10"}, true, 1, "pelkin_raw_pipe: the message size must be at least 1\n"},
        {{"--same-work", "1", "10"},
         true,
         1,
         "pelkin_raw_pipe: --same-work needs a message size of at least 2\n"},
        {{"64", "10", "x"}, true, 1, "pelkin_raw_pipe: not a CPU number: \"x\"\n"},
        {{"64", "10", std::to_string(CPU_SETSIZE - 1)},
         true,
         1,
         "CpuAffinity::pin_to_cpu: sched_setaffinity() for the reader on CPU " +
             std::to_string(CPU_SETSIZE - 1)},
        {{"64", "10"}, false, 1, "No such file or directory"},
        {{"64", "10"},
         true,
         1,
         "pelkin_raw_pipe: PELKIN_PIPE_SIZE=\"1.5M\": not a whole number",
         "PELKIN_PIPE_SIZE=1.5M"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        if (c.with_pipe) {
            make_fifo(dir / "the_named_pipe");
        }
        RunOptions options;
        // The default empty string means no extra variable; it must not get into the list as an
        // entry without a name.
        if (!c.environment.empty()) {
            options.environment = {c.environment};
        }
        const Outcome outcome = raw_pipe_in(dir, c.arguments, options);
        EXPECT_EQ(outcome.status, c.status) << c.message;
        // Looked for anywhere in the text, as some rows give only a part of it, such as the
        // system's words for a missing pipe.
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        // Opening a named pipe can block until the other end is opened, so a failing run must also
        // be quick: this catches a process left waiting for its partner.
        EXPECT_LT(outcome.seconds, 3.0);
        EXPECT_TRUE(processes_in(dir.path()).empty());
    }
}

// Sizes around the vector steps and around the point where the byte counts
// must be summed before they overflow (255 steps of 128 bytes).
const std::uint32_t kWorkSizes[] = {
    0, 1, 31, 127, 128, 129, 4095, 255 * 128, 255 * 128 + 1, 2 * 255 * 128 + 77, 300000};

TEST(SameWork, CounterBytesRunOnFromAnyFirstValue) {
    for (const std::uint32_t size : kWorkSizes) {
        // Starting at 200 the counter passes 255 after 56 bytes, so the wrap falls at another
        // place than from 0 or 1.
        for (const unsigned first : {0U, 1U, 200U}) {
            MessageBuffer buffer(size, "test");
            write_counter_bytes(buffer.data(), size, static_cast<unsigned char>(first));
            // Mismatches are counted and reported once for each buffer; an EXPECT for each byte
            // could print 300000 failures.
            std::uint32_t wrong = 0;
            for (std::uint32_t i = 0; i < size; ++i) {
                // The cast wraps first + i as the counter does: from 200, byte 60 is 260 % 256 =
                // 4.
                wrong += buffer.data()[i] != static_cast<unsigned char>(first + i) ? 1 : 0;
            }
            EXPECT_EQ(wrong, 0U) << size << " bytes from " << first;
        }
    }
}

// The count is compared with a plain one made while the buffer is filled. '+' is the code right
// after '*' and differs from it in one bit, so a comparison that ignores the lowest bit would
// count too many.
TEST(SameWork, CountsEveryStarByte) {
    for (const std::uint32_t size : kWorkSizes) {
        MessageBuffer buffer(size, "test");
        // All stars, the most a byte lane can meet; then every seventh byte.
        for (const std::uint32_t every : {1U, 7U}) {
            std::uint64_t expected = 0;
            for (std::uint32_t i = 0; i < size; ++i) {
                // With every = 7 the stars stand at 0, 7, 14 and so on: 31 bytes hold five, the
                // last at 28.
                buffer.data()[i] = i % every == 0 ? '*' : '+';
                expected += i % every == 0 ? 1 : 0;
            }
            // With 32640 stars each of the 128 places in a step meets 255 of them, the most an
            // eight-bit count can hold; one more must not wrap it to zero.
            EXPECT_EQ(count_star_bytes(buffer.data(), size), expected) << size << "/" << every;
        }
    }
}

}  // namespace
