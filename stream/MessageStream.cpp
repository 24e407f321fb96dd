#include "stream/MessageStream.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stream/PayloadKernels.h"

std::uint32_t parse_message_size(const char *text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) {
        value = INT32_MAX;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
    }
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

void DataMessages::fill(unsigned char *message) {
    if (size == 1) {
        // A one-byte message holding '*' would read as the terminator, so at
        // this size alone the counter steps over that value.
        message[0] = next;
        next = static_cast<unsigned char>(next + 1);
        if (next == kTerminatorByte) {
            next = static_cast<unsigned char>(next + 1);
        }
        return;
    }
    fill_counter(message, size, next);
    next = static_cast<unsigned char>(next + size);
}

void fill_terminator(unsigned char *message, std::uint32_t size) {
    std::memset(message, kTerminatorByte, size);
}

std::uint32_t count_terminator_bytes(const unsigned char *message, std::uint32_t size) {
    return count_bytes(message, size, kTerminatorByte);
}
