#include "stream/NumberedMessages.h"

#include <cstring>

#include "stream/MessageStream.h"
#include "stream/PayloadKernels.h"

namespace {

constexpr std::uint32_t kMostNumberBytes = 8;
constexpr std::uint64_t kAllTerminatorBytes = 0x2A2A2A2A2A2A2A2AULL;
static_assert(kTerminatorByte == 0x2A);

}  // namespace

MessageNumbers::MessageNumbers(std::uint32_t size)
    : size(size), number_bytes(size < kMostNumberBytes ? size : kMostNumberBytes),
      mask(number_bytes == kMostNumberBytes ? ~std::uint64_t{0}
                                            : (std::uint64_t{1} << (8 * number_bytes)) - 1),
      all_terminator(kAllTerminatorBytes & mask) {}

namespace {

// The whole of a message of at most 8 bytes: its number's first bytes. Apart,
// so that the common path keeps no buffer on the stack.
[[gnu::noinline]] void put_number(unsigned char *message, std::uint64_t bytes, std::uint32_t width) {
    std::memcpy(message, &bytes, width);
}

[[gnu::noinline]] std::uint64_t number_at(const unsigned char *message, std::uint32_t width) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, message, width);
    return bytes;
}

}  // namespace

void NumberedMessages::fill(unsigned char *message) {
    const std::uint64_t bytes = stamp();
    const unsigned char first = counter();
    // Before the bytes are written, which the compiler must assume may be
    // this object's: nothing of it is read again after them.
    advance();
    if (size > kMostNumberBytes) {
        fill_counter(message, size, first);
        // One 8-byte store over the counter's first bytes.
        std::memcpy(message, &bytes, kMostNumberBytes);
    } else {
        put_number(message, bytes, size);
    }
}

std::uint32_t ExpectedNumberedMessages::check(const unsigned char *message) {
    std::uint64_t held = 0;
    if (size > kMostNumberBytes) {
        std::memcpy(&held, message, kMostNumberBytes);
    } else {
        held = number_at(message, size);
    }
    // Both in the message's byte order: the lowest byte that differs, once
    // read little-endian, is the first wrong one.
    const std::uint64_t differ = le64toh(held ^ stamp());
    if (differ != 0) {
        return static_cast<std::uint32_t>(__builtin_ctzll(differ) / 8);
    }
    if (size > kMostNumberBytes) {
        const auto wrong = static_cast<std::uint32_t>(find_wrong_counter_byte(
            message + kMostNumberBytes, size - kMostNumberBytes,
            static_cast<unsigned char>(counter() + kMostNumberBytes)));
        if (wrong != size - kMostNumberBytes) {
            return kMostNumberBytes + wrong;
        }
    }
    ++checked;
    advance();
    return size;
}

unsigned char ExpectedNumberedMessages::expected(std::uint32_t offset) const {
    if (offset < width()) {
        return static_cast<unsigned char>(le64toh(stamp()) >> (8 * offset));
    }
    return static_cast<unsigned char>(counter() + offset);
}
