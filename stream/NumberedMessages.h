#pragma once

// The stream of pelkin-transport and pelkin-latency: pelkin's data messages
// (see MessageStream.h) with each one's number, counted from 0, in its
// first bytes, little-endian, as many as the message holds up to 8; the
// counter bytes follow. The counter alone repeats every 256 bytes, so at
// every multiple of 256 bytes all data messages would be alike, and one
// lost, repeated or read again from a stale slot would pass unseen; the
// number makes every message its own. Stamping it is one small store per
// message. The one number whose bytes would all be '*' (the terminator's
// byte) is stepped over, so that no data message reads as the terminator;
// at one byte that gives the same bytes as pelkin's stream.

#include <cstdint>
#include <endian.h>

// What the two ends share: the next message's number and counter.
class MessageNumbers {
public:
    explicit MessageNumbers(std::uint32_t size);

    // How many of the first bytes hold the number.
    std::uint32_t width() const { return number_bytes; }
    // The number's bytes as they stand in the message: little-endian,
    // beyond width() zero.
    std::uint64_t stamp() const { return htole64(next_number & mask); }
    // The next message's first counter byte, as DataMessages has it.
    unsigned char counter() const { return next_counter; }
    // The number of the next message, as sent.
    std::uint64_t number() const { return next_number; }

    void advance() {
        ++next_number;
        if ((next_number & mask) == all_terminator) {
            ++next_number;
        }
        next_counter = static_cast<unsigned char>(next_counter + size);
    }

protected:
    std::uint32_t size;

private:
    std::uint32_t number_bytes;
    std::uint64_t mask;
    std::uint64_t all_terminator;
    std::uint64_t next_number = 0;
    unsigned char next_counter = 0;
};

class NumberedMessages : public MessageNumbers {
public:
    explicit NumberedMessages(std::uint32_t size) : MessageNumbers(size) {}

    // Writes the next data message into `message` (size bytes).
    void fill(unsigned char *message);
};

// The receiving side: what each data message must hold, byte for byte and
// number for number.
class ExpectedNumberedMessages : public MessageNumbers {
public:
    explicit ExpectedNumberedMessages(std::uint32_t size) : MessageNumbers(size) {}

    // The offset of the first byte of `message` that is not the next data
    // message's, or the size when it is that message, which is then counted.
    std::uint32_t check(const unsigned char *message);

    // What the byte at `offset` of the next data message must be.
    unsigned char expected(std::uint32_t offset) const;

    // How many data messages were checked whole.
    std::uint64_t count() const { return checked; }

private:
    std::uint64_t checked = 0;
};
