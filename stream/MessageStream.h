#pragma once

// What passes through the pipe: fixed-size data messages whose bytes are a
// running 8-bit counter, then one terminator message of nothing but '*'.
// There is no header: both ends are given the same size and cut the stream.

#include <cstdint>

inline constexpr unsigned char kTerminatorByte = 0x2A;  // '*'

// The counter that runs on across the data messages of one run.
class DataMessages {
public:
    explicit DataMessages(std::uint32_t size) : size(size) {}

    // Writes the next data message into `message` (size bytes).
    void fill(unsigned char *message);

private:
    std::uint32_t size;
    unsigned char next = 0;
};

// The receiving side's copy of that counter: what each data message must
// hold, byte for byte, so that a transport that loses, repeats, reorders or
// tears bytes is caught. The counter is 8 bits wide, so at sizes that are a
// multiple of 256 every data message holds the same bytes, and a whole
// message repeated or lost in their place goes unseen.
class ExpectedMessages {
public:
    explicit ExpectedMessages(std::uint32_t size) : size(size) {}

    // The offset of the first byte of `message` that is not the next data
    // message's, or the size when it is that message, which is then counted.
    std::uint32_t check(const unsigned char *message);

    // What the byte at `offset` of the next data message must be.
    unsigned char expected(std::uint32_t offset) const {
        return size == 1 ? next : static_cast<unsigned char>(next + offset);
    }

    // How many data messages were checked whole.
    std::uint64_t count() const { return checked; }

private:
    std::uint32_t size;
    unsigned char next = 0;
    std::uint64_t checked = 0;
};

void fill_terminator(unsigned char *message, std::uint32_t size);

// How many bytes of the message equal kTerminatorByte; always scans them all.
std::uint32_t count_terminator_bytes(const unsigned char *message, std::uint32_t size);

// A message is the terminator when it holds nothing but kTerminatorByte.
inline bool is_terminator(const unsigned char *message, std::uint32_t size) {
    return count_terminator_bytes(message, size) == size;
}
