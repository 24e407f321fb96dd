#pragma once

// The stream of pelkin-transport and pelkin-latency: pelkin's data messages
// (see MessageStream.h) with each one's number, counted from 0, in its
// first bytes, little-endian, as many as the message holds up to 8; the
// counter bytes follow. The counter alone repeats every 256 bytes, so at
// every multiple of 256 bytes all data messages would be alike, and one
// lost, repeated or read again from a stale slot would pass unseen; the
// number makes every message its own. In a small message that starts on a
// vector boundary it goes into the first vector's store, so that it costs
// no store of its own; elsewhere it is one small store over the counter.
// The one number whose bytes would all be '*' (the terminator's byte) is
// stepped over, so that no data message reads as the terminator; at one
// byte that gives the same bytes as pelkin's stream.

#include <cstdint>
#include <endian.h>

#include "stream/PayloadKernels.h"

// A message of at most 8 bytes: the first size bytes of `bytes`.
void fill_short_message(unsigned char *message, std::uint32_t size, std::uint64_t bytes);

// What the two ends share: the next message's number and counter.
class MessageNumbers {
public:
    // Inline, as the rest of the class, so that a loop keeps it all in
    // registers.
    explicit MessageNumbers(std::uint32_t size)
        : size(size), number_bytes(size < kMostNumberBytes ? size : kMostNumberBytes),
          mask(number_bytes == kMostNumberBytes ? ~std::uint64_t{0}
                                                : (std::uint64_t{1} << (8 * number_bytes)) - 1),
          all_terminator(kAllTerminatorBytes & mask) {}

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
    static constexpr std::uint32_t kMostNumberBytes = 8;
    static constexpr std::uint64_t kAllTerminatorBytes = 0x2A2A2A2A2A2A2A2AULL;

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

    // Writes the next data message into `message` (size bytes). Inline, so
    // that in a loop the number and the counter stay in registers: at small
    // sizes every store a message costs counts (see fill_numbered).
    void fill(unsigned char *message) {
        const std::uint64_t bytes = stamp();
        const unsigned char first = counter();
        // Before the bytes are written, which the compiler must assume may be
        // this object's: nothing of it is read again after them.
        advance();
        if (size > kMostNumberBytes) {
            fill_numbered(message, size, first, bytes);
        } else {
            fill_short_message(message, size, bytes);
        }
    }
};

// The receiving side: what each data message must hold, byte for byte and
// number for number.
class ExpectedNumberedMessages : public MessageNumbers {
public:
    explicit ExpectedNumberedMessages(std::uint32_t size) : MessageNumbers(size) {}

    // The offset of the first byte of `message` that is not the next data
    // message's, or the size when it is that message, which is then counted.
    std::uint32_t check(const unsigned char *message) {
        const std::uint32_t wrong = size > kMostNumberBytes
                                        ? static_cast<std::uint32_t>(find_wrong_numbered_byte(
                                              message, size, counter(), stamp()))
                                        : check_short(message);
        if (wrong != size) {
            return wrong;
        }
        ++checked;
        advance();
        return size;
    }

    // What the byte at `offset` of the next data message must be.
    unsigned char expected(std::uint32_t offset) const;

    // How many data messages were checked whole.
    std::uint64_t count() const { return checked; }

private:
    std::uint32_t check_short(const unsigned char *message) const;

    std::uint64_t checked = 0;
};
