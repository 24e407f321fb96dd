// pelkin-probe: the check of a message on a buffer and in the ring, and the
// program end to end, each run in an empty working directory of its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "OwnDirectories.h"
#include "TestSupport.h"
#include "probe/LinkProbe.h"
#include "probe/SpinningRing.h"
#include "wrappers/MessageBuffer.h"

namespace {

const std::string kProbe = PELKIN_PROBE_BIN;
const std::string kUsage = "usage: " + kProbe + " [--time MS] [--size BYTES] [--serve] S:R|C\n";

// Each row fills the buffer as one message, may damage a byte, and checks it as a message that may
// be another one. Byte i of message n is n + i cut to eight bits, so a stale message shows at
// offset 0, while one exactly 256 earlier cannot be told apart: 2 and 258 both start with byte 2.
TEST(ProbeCheck, FindsTheFirstByteNotOfItsMessage) {
    constexpr std::size_t kSize = 4096 + 3;  // a tail after the last whole vector
    MessageBuffer buffer(kSize, "test");
    const struct {
        const char *what;
        std::uint64_t filled_as, checked_as;
        // kSize is one past the last offset, so it can mean "none" without clashing with a real
        // position.
        std::size_t corrupted;  // kSize: none
        std::size_t wrong;      // kSize: none found
    } cases[] = {
        {"its own message", 300, 300, kSize, kSize},
        {"the first byte", 7, 7, 0, 0},
        {"a byte inside", 7, 7, 1000, 1000},
        {"the last byte", 7, 7, kSize - 1, kSize - 1},
        // The ring's slot still holding the message before.
        {"an earlier message", 6, 8, kSize, 0},
        {"the message 256 before, the same low byte", 2, 258, kSize, kSize},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fill_probe_message(buffer.data(), kSize, c.filled_as);
        if (c.corrupted != kSize) {
            // An exclusive or with a non-zero mask changes the byte whatever it held: at offset
            // 1000 of message 7 it is (7 + 1000) % 256 = 239, and becomes 255.
            buffer.data()[c.corrupted] ^= 0x10;
        }
        const auto wrong = check_probe_message(buffer.data(), kSize, c.checked_as);
        if (c.wrong == kSize) {
            EXPECT_FALSE(wrong.has_value());
            continue;
        }
        ASSERT_TRUE(wrong.has_value());
        EXPECT_EQ(wrong->message, c.checked_as);
        EXPECT_EQ(wrong->offset, c.wrong);
        EXPECT_EQ(wrong->expected, static_cast<unsigned char>(c.checked_as + c.wrong));
        EXPECT_EQ(wrong->value, buffer.data()[c.wrong]);
        EXPECT_NE(wrong->value, wrong->expected);
    }
}

// Both ends in one thread, which the ring allows while it has room.
TEST(ProbeCheck, AWrongByteInTheRingStopsItAndTheSenderWithIt) {
    constexpr std::size_t kSize = 8192;
    // Two slots take both messages before the check begins; a third claim() in this one thread
    // would find no room and nobody to make it.
    SpinningRing ring(kSize, 2);
    ring.start();
    for (const bool corrupt : {false, true}) {
        unsigned char *slot = ring.claim();
        ASSERT_NE(slot, nullptr);
        // The bytes depend on the message's number, so it has to be the one the ring gives this
        // slot: 0 in the first round, 1 in the second.
        fill_probe_message(slot, kSize, ring.claimed_number());
        if (corrupt) {
            // Message 1 has (1 + 5000) % 256 = 137 here, so a zero is surely wrong.
            slot[5000] = 0;
        }
        ring.send();
    }
    // finish() has not been called: it is the wrong byte that makes this return.
    const Checked checked = check_messages(ring);
    EXPECT_EQ(checked.messages, 1U);
    ASSERT_TRUE(checked.wrong.has_value());
    EXPECT_EQ(checked.wrong->message, 1U);
    EXPECT_EQ(checked.wrong->offset, 5000U);
    EXPECT_EQ(checked.wrong->value, 0);
    // One slot was freed, then the receiver took no more: the sender gets
    // the free slot, and then no other, rather than waiting for ever.
    ASSERT_NE(ring.claim(), nullptr);
    ring.send();
    EXPECT_EQ(ring.claim(), nullptr);
}

TEST(ProbeCheck, TheReceiverEndsOnceTheSenderHasFinished) {
    constexpr std::size_t kSize = 4096;
    SpinningRing ring(kSize, 4);
    // The same ring serves three runs in turn, one of them with no message at all, so a count or
    // an end mark left over from one run would spoil the next.
    for (const int sent : {3, 0, 2}) {
        SCOPED_TRACE(sent);
        ring.start();
        for (int i = 0; i < sent; ++i) {
            fill_probe_message(ring.claim(), kSize, ring.claimed_number());
            ring.send();
        }
        // Comes before the check, as both ends share this thread: a receiver still expecting
        // messages would have nobody to send them.
        ring.finish();
        const Checked checked = check_messages(ring);
        EXPECT_EQ(checked.messages, static_cast<std::uint64_t>(sent));
        EXPECT_FALSE(checked.wrong.has_value());
    }
}

// One figure a line. std::stod throws on an empty line or one that does not begin with a number,
// which fails the test; text after the number in a line is ignored.
std::vector<double> figures_of(const std::string &out) {
    std::vector<double> figures;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        figures.push_back(std::stod(line));
    }
    return figures;
}

class ProbeCommand : public OwnDirectories {
protected:
    Outcome probe(const std::vector<std::string> &arguments, RunOptions options = {}) {
        return run(argv_of(kProbe, arguments), in_own_directories(options));
    }

    // Standard input holding `text`, a file for each, so that a table may
    // hold several.
    RunOptions reading(const std::string &text) {
        RunOptions options;
        // The counter gives input0, input1 and so on. The rows of a table are built before the
        // first of them runs, so one shared name would leave them all with the last text.
        options.stdin_path = scratch / ("input" + std::to_string(inputs++));
        write_file(options.stdin_path, text);
        return options;
    }

    int inputs = 0;
};

TEST_F(ProbeCommand, PrintsOneFigureAProbeOnOneCpuAndOnTwo) {
    const std::vector<int> cpus = allowed_cpu_numbers();
    const std::string one = std::to_string(cpus.back());
    // Where just one CPU is allowed, front and back are the same and the pair reads like 0:0:
    // still the two-CPU form of the argument, on one CPU.
    const std::string pair = std::to_string(cpus.front()) + ":" + one;
    const struct {
        std::vector<std::string> arguments;
        std::string input;
        // Without --serve one figure; with it, one for each empty line of input: three newlines
        // give three, and empty input gives none, still with status 0.
        std::size_t figures;
    } cases[] = {
        {{"--time", "2", pair}, "", 1},
        {{"--time=0", one}, "", 1},
        {{"--serve", "--time", "1", pair}, "\n\n\n", 3},
        {{one, "--serve", "--time", "1"}, "\n\n", 2},
        {{"--serve", pair}, "", 0},
        // Other message sizes: a slot smaller than a page, one with a tail
        // after its last whole vector, and one of many messages a reading.
        {{"--size", "64K", "--time", "2", pair}, "", 1},
        {{"--size=4097", "--time", "1", pair}, "", 1},
        {{"--size", "1", "--serve", "--time", "1", pair}, "\n\n", 2},
        {{"--size", "3KiB", "--time", "1", one}, "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back() + " " + std::to_string(c.figures));
        const Outcome outcome = probe(c.arguments, reading(c.input));
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        const std::vector<double> figures = figures_of(outcome.out);
        EXPECT_EQ(figures.size(), c.figures) << outcome.out;
        for (const double figure : figures) {
            EXPECT_GT(figure, 0) << outcome.out;
        }
        expect_nothing_left();
    }
}

TEST_F(ProbeCommand, BadArgumentsExitTwoWithNothingOnStandardOutput) {
    const struct {
        std::vector<std::string> arguments;
        std::string message;  // before the usage line
    } cases[] = {
        {{}, "too few arguments: 0 given, 1 wanted"},
        {{"1:2", "3"}, "too many arguments: \"3\""},
        {{"1:"}, "not a CPU or a pair S:R of CPUs: \"1:\""},
        {{"one"}, "not a CPU or a pair S:R of CPUs: \"one\""},
        {{"--time", "1e3", "1"}, "--time: not milliseconds (a plain number): \"1e3\""},
        {{"--time", "-1", "1"}, "--time: not milliseconds (a plain number): \"-1\""},
        {{"--time"}, "option without its value: \"--time\""},
        {{"--serve=1", "1"}, "option takes no value: \"--serve=1\""},
        {{"--serve", "--serve", "1"}, "option given twice: \"--serve\""},
        {{"--cpus", "1"}, "unknown option: \"--cpus\""},
        {{"--size"}, "option without its value: \"--size\""},
    };
    for (const auto &c : cases) {
        // The first row has no arguments, so there is no arguments[0] to show.
        SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments[0]);
        const Outcome outcome = probe(c.arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        // Compared whole, so the usage line must follow the message and nothing may come after it.
        EXPECT_EQ(outcome.err,
                  (c.message.empty() ? "" : "pelkin-probe: " + c.message + "\n") + kUsage);
    }
}

TEST_F(ProbeCommand, RefusesASizeThatIsNoMessageSize) {
    // 4G and 4294967296 are the same number, one above the largest size allowed. The others are
    // zero, a sign, a fraction, a space before the unit, a unit spelt wrongly, and hexadecimal.
    for (const char *size : {"0", "4G", "4294967296", "-1", "1.5K", "64 K", "1kB", "0x10"}) {
        SCOPED_TRACE(size);
        const Outcome outcome = probe({"--size", size, "1"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err,
                  "pelkin-probe: --size: not a message size (a whole number of bytes from 1 to "
                  "4294967295, as 4096, 4K, 4k, 4KiB or 1M): \"" +
                      std::string(size) + "\"\n" + kUsage);
    }
}

TEST_F(ProbeCommand, WhatCannotBeDoneExitsOneSayingWhy) {
    const std::string cpu = std::to_string(allowed_cpu_numbers().back());
    RunOptions full;
    // Opening this device succeeds and writing to it fails with ENOSPC, so the failure comes only
    // when the figure is written.
    full.stdout_path = "/dev/full";
    RunOptions directory_as_input;
    // A directory can be opened for reading, but read() on it fails with EISDIR.
    directory_as_input.stdin_path = scratch.path();
    const struct {
        std::vector<std::string> arguments;
        RunOptions run;
        std::string message;  // how standard error begins
        std::size_t figures;  // printed before the failure
    } cases[] = {
        {{"1023"},
         {},
         "pelkin-probe: CPU 1023 for the sender is not one this process may run on (",
         0},
        {{cpu + ":1023"},
         {},
         "pelkin-probe: CPU 1023 for the receiver is not one this process may run on (",
         0},
        {{"--serve", "--time", "1", cpu},
         reading("\n1\n\n"),
         "pelkin-probe: a line that asks for a probe is empty, not \"1\"\n",
         1},
        // Text from outside, shown so that it cannot steer the terminal.
        {{"--serve", "--time", "1", cpu},
         reading("\x1b]0;title\x07\xc3\n"),
         "pelkin-probe: a line that asks for a probe is empty, not \"\\x1b]0;title\\x07\\xc3\"\n",
         0},
        {{"--time", "1", cpu},
         full,
         "pelkin-probe: cannot write the figure: No space left on device\n",
         0},
        // A read that fails is no end of input.
        {{"--serve", "--time", "1", cpu},
         directory_as_input,
         "pelkin-probe: cannot read standard input: Is a directory\n",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome outcome = probe(c.arguments, c.run);
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        // rfind() from position 0 looks at the start alone. The CPU messages go on with text that
        // depends on the machine, so they cannot be compared whole.
        EXPECT_EQ(outcome.err.rfind(c.message, 0), 0U) << outcome.err;
        // The first newline is also the last character: one line, without the usage text that bad
        // arguments bring.
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
        // A probe done before the failure stays printed: with an empty line, then 1, then an empty
        // line, the first gets its figure and the second ends the program.
        EXPECT_EQ(figures_of(outcome.out).size(), c.figures) << outcome.out;
        expect_nothing_left();
    }
}

}  // namespace
