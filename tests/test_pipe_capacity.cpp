/*
 * Holds parse_pipe_capacity to the texts it must take and those it must refuse. It returns null on
 * success and stores the bytes through its pointer; otherwise it returns the reason and leaves the
 * target alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli/PipeSizeVariable.h"

namespace {

TEST(PipeCapacity, WholeBytesWithKOrM) {
    const struct {
        const char *text;
        std::uint32_t bytes;
    } valid[] = {
        {"1", 1},        {"4096", 4096},      {"5000", 5000},           {"64K", 65536},
        {"64k", 65536},  {"64KiB", 65536},    {"1M", 1048576},          {"1MiB", 1048576},
        {"1024M", 1U << 30}, {"1073741824", 1U << 30},
    };
    for (const auto &c : valid) {
        // Zero is not a valid capacity, so a value that was never stored shows up in the
        // comparison.
        std::uint32_t bytes = 0;
        EXPECT_EQ(parse_pipe_capacity(c.text, &bytes), nullptr) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

// The upper limit is 1 GiB: 1024M is exactly that and valid, 1025M is past it. Digits too many for
// 64 bits must also be called too large, not wrap round to a small number.
TEST(PipeCapacity, AnythingElseIsRefusedWithItsReason) {
    const struct {
        const char *text, *reason;
    } invalid[] = {
        {"", "not a whole number"},
        {"abc", "not a whole number"},
        {"-5", "not a whole number"},
        {"+5", "not a whole number"},
        {" 5", "not a whole number"},
        {"5 ", "not a whole number"},
        {"1.5M", "not a whole number"},
        {"64KB", "not a whole number"},
        {"64kB", "not a whole number"},
        {"64KIB", "not a whole number"},
        {"64iB", "not a whole number"},
        {"1G", "not a whole number"},
        {"64KK", "not a whole number"},
        {"0x10", "not a whole number"},
        {"0", "zero"},
        {"0K", "zero"},
        {"1025M", "more than 1073741824"},
        {"1073741825", "more than 1073741824"},
        {"99999999999999999999999", "more than 1073741824"},
    };
    for (const auto &c : invalid) {
        // No case means 7, so finding it again proves that nothing was written.
        std::uint32_t bytes = 7;
        const char *reason = parse_pipe_capacity(c.text, &bytes);
        ASSERT_NE(reason, nullptr) << c.text;
        EXPECT_NE(std::string(reason).find(c.reason), std::string::npos)
            << c.text << ": " << reason;
        EXPECT_EQ(bytes, 7U) << c.text;
    }
}

}  // namespace
