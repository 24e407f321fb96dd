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

void fill_terminator(unsigned char *message, std::uint32_t size);

// How many bytes of the message equal kTerminatorByte; always scans them all.
std::uint32_t count_terminator_bytes(const unsigned char *message, std::uint32_t size);

// A message is the terminator when it holds nothing but kTerminatorByte.
inline bool is_terminator(const unsigned char *message, std::uint32_t size) {
    return count_terminator_bytes(message, size) == size;
}
