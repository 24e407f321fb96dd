#include "stream/NumberedMessages.h"

#include <cstring>

#include "stream/MessageStream.h"

static_assert(kTerminatorByte == 0x2A, "the number stepped over is the terminator's bytes");

// A message of at most 8 bytes is its number's first bytes.
void fill_short_message(unsigned char *message, std::uint32_t size, std::uint64_t bytes) {
    std::memcpy(message, &bytes, size);
}

std::uint32_t ExpectedNumberedMessages::check_short(const unsigned char *message) const {
    std::uint64_t held = 0;
    std::memcpy(&held, message, size);
    // Both in the message's byte order: the lowest byte that differs, once
    // read little-endian, is the first wrong one.
    const std::uint64_t differ = le64toh(held ^ stamp());
    return differ != 0 ? static_cast<std::uint32_t>(__builtin_ctzll(differ) / 8) : size;
}

unsigned char ExpectedNumberedMessages::expected(std::uint32_t offset) const {
    if (offset < width()) {
        return static_cast<unsigned char>(le64toh(stamp()) >> (8 * offset));
    }
    return static_cast<unsigned char>(counter() + offset);
}
