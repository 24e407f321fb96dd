/*
 * Reads a size loosely: strtol's result is clamped before it is narrowed, so 3000000000 gives
 * 2147483647 instead of wrapping.
 */
#include "cli/MessageSize.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

std::uint32_t parse_message_size(const char *text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) {
        value = INT32_MAX;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
    }
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}
