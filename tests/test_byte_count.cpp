/*
 * Runs parse_byte_count over two tables of texts, one it must accept and one it must refuse. Each
 * row gives the text and the largest count allowed, plus either the expected bytes or the expected
 * error. Both loops set the result variable afresh before each call, so no row sees what an
 * earlier one stored.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "cli/ByteCount.h"

namespace {

TEST(ByteCount, DigitsWithKOrMInEitherCaseAndAnOptionalIB) {
    const struct {
        const char *text;
        // The limit is inclusive and applies to bytes, after the suffix: "1K" passes at 1024, and
        // 4194303K is 4294966272, just under UINT32_MAX.
        std::uint64_t largest, bytes;
    } valid[] = {
        {"0", 10, 0},
        {"4096", UINT32_MAX, 4096},
        {"4K", UINT32_MAX, 4096},
        {"4k", UINT32_MAX, 4096},
        {"4KiB", UINT32_MAX, 4096},
        {"4kiB", UINT32_MAX, 4096},
        {"1M", UINT32_MAX, 1048576},
        {"1m", UINT32_MAX, 1048576},
        {"1MiB", UINT32_MAX, 1048576},
        {"007", UINT32_MAX, 7},
        {"4294967295", UINT32_MAX, 4294967295},
        {"4194303K", UINT32_MAX, 4194303ULL << 10},
        {"1K", 1024, 1024},
    };
    for (const auto &c : valid) {
        // Nonzero, so that the "0" row fails unless the parser really stores its zero.
        std::uint64_t bytes = 7;
        // The text is streamed because all rows share this line, and a failure would not otherwise
        // name its row.
        EXPECT_EQ(parse_byte_count(c.text, c.largest, &bytes), ByteCountError::kNone) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

TEST(ByteCount, AnythingElseIsNoCountAndTooMuchIsSaid) {
    const struct {
        const char *text;
        std::uint64_t largest;
        // 4194304K and 4096M both come to 4294967296, one past UINT32_MAX. The 23-digit row
        // exceeds 64 bits, so its overflow must be reported, not wrapped, even with UINT64_MAX as
        // the limit.
        ByteCountError error;
    } invalid[] = {
        {"", UINT32_MAX, ByteCountError::kNotACount},
        {"K", UINT32_MAX, ByteCountError::kNotACount},
        {"KiB", UINT32_MAX, ByteCountError::kNotACount},
        {"iB", UINT32_MAX, ByteCountError::kNotACount},
        {"4iB", UINT32_MAX, ByteCountError::kNotACount},
        {"4KB", UINT32_MAX, ByteCountError::kNotACount},
        {"4kb", UINT32_MAX, ByteCountError::kNotACount},
        {"4KIB", UINT32_MAX, ByteCountError::kNotACount},
        {"4G", UINT32_MAX, ByteCountError::kNotACount},
        {"4KK", UINT32_MAX, ByteCountError::kNotACount},
        {"16abc", UINT32_MAX, ByteCountError::kNotACount},
        {"-1", UINT32_MAX, ByteCountError::kNotACount},
        {"+1", UINT32_MAX, ByteCountError::kNotACount},
        {" 1", UINT32_MAX, ByteCountError::kNotACount},
        {"1 ", UINT32_MAX, ByteCountError::kNotACount},
        {"1.5M", UINT32_MAX, ByteCountError::kNotACount},
        {"0x10", UINT32_MAX, ByteCountError::kNotACount},
        {"1e3", UINT32_MAX, ByteCountError::kNotACount},
        // Past the limit in its digits, no count is read as too large.
        {"99999999999999999999x", UINT32_MAX, ByteCountError::kNotACount},
        {"4294967296", UINT32_MAX, ByteCountError::kTooLarge},
        {"4194304K", UINT32_MAX, ByteCountError::kTooLarge},
        {"4096M", UINT32_MAX, ByteCountError::kTooLarge},
        {"99999999999999999999999", UINT64_MAX, ByteCountError::kTooLarge},
        {"2K", 1024, ByteCountError::kTooLarge},
        {"1K", 1023, ByteCountError::kTooLarge},
        {"11", 10, ByteCountError::kTooLarge},
    };
    for (const auto &c : invalid) {
        std::uint64_t bytes = 7;
        EXPECT_EQ(parse_byte_count(c.text, c.largest, &bytes), c.error) << c.text;
        // A refused text must leave the caller's variable as it was, for either error.
        EXPECT_EQ(bytes, 7U) << c.text;
    }
}

}  // namespace
