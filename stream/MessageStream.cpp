#include "stream/MessageStream.h"

#include <cstdint>
#include <cstring>

#include "stream/PayloadKernels.h"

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

std::uint32_t ExpectedMessages::check(const unsigned char *message) {
    const auto wrong = static_cast<std::uint32_t>(find_wrong_counter_byte(message, size, next));
    if (wrong != size) {
        return wrong;
    }
    ++checked;
    // The same steps as DataMessages::fill, '*' stepped over at one byte.
    next = static_cast<unsigned char>(next + size);
    if (size == 1 && next == kTerminatorByte) {
        next = static_cast<unsigned char>(next + 1);
    }
    return size;
}

void fill_terminator(unsigned char *message, std::uint32_t size) {
    std::memset(message, kTerminatorByte, size);
}

std::uint32_t count_terminator_bytes(const unsigned char *message, std::uint32_t size) {
    return count_bytes(message, size, kTerminatorByte);
}
