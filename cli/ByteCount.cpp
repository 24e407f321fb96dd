/*
 * Works from the end of the text backwards: "iB" comes off first, then one K or M becomes a shift,
 * and what remains must be digits. The limit is shifted down before the digits are read, so
 * shifting the value up at the end cannot pass `largest`.
 */
#include "cli/ByteCount.h"

#include <cstring>

ByteCountError parse_byte_count(const char *text, std::uint64_t largest, std::uint64_t *bytes) {
    const char *end = text + std::strlen(text);
    if (end - text >= 3 && std::strcmp(end - 2, "iB") == 0) {
        end -= 2;
        if (end[-1] != 'K' && end[-1] != 'k' && end[-1] != 'M' && end[-1] != 'm') {
            return ByteCountError::kNotACount;
        }
    }
    unsigned shift = 0;
    if (end != text && (end[-1] == 'K' || end[-1] == 'k')) {
        shift = 10;
        --end;
    } else if (end != text && (end[-1] == 'M' || end[-1] == 'm')) {
        shift = 20;
        --end;
    }
    if (end == text) {
        return ByteCountError::kNotACount;
    }
    // Read on past the limit, so that "99999999999x" is no count rather
    // than too large.
    const std::uint64_t limit = largest >> shift;
    std::uint64_t value = 0;
    bool too_large = false;
    for (const char *c = text; c != end; ++c) {
        if (*c < '0' || *c > '9') {
            return ByteCountError::kNotACount;
        }
        const auto digit = static_cast<std::uint64_t>(*c - '0');
        // Tested before multiplying, so that the value cannot overflow. With a limit of 1024, 102
        // may be followed by 4 but not by 5.
        too_large = too_large || value > limit / 10 || (value == limit / 10 && digit > limit % 10);
        value = too_large ? 0 : value * 10 + digit;
    }
    if (too_large) {
        return ByteCountError::kTooLarge;
    }
    *bytes = value << shift;
    return ByteCountError::kNone;
}
