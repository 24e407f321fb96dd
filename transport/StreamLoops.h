#pragma once

// The two loops of pelkin-transport, written once for every transport (see
// transport/Transport.h): pelkin's messages with each one's number in its
// first bytes (see NumberedMessages.h), made by the stream's kernels, and
// every byte of every one checked at the other end.

#include <cinttypes>
#include <cstdint>

#include "stream/MessageStream.h"
#include "stream/NumberedMessages.h"
#include "timing/TimedSend.h"
#include "wrappers/Failure.h"

// Numbered data messages of fresh counter bytes, made in place where the transport
// gives room, until `run_time` milliseconds have passed (at least one), then
// the terminator. Returns the bytes sent, terminator included.
// The clock is read once per 64 KiB sent, not per message: a reading costs
// some 30-70 ns, which at 64 bytes a message is 5-10% of the message's time,
// and the run then overshoots by at most 64 KiB.
template <typename Transport>
double TransportSender(Transport &transport, std::uint32_t message_size, double run_time) {
    constexpr std::uint32_t kBytesPerReading = 64 * 1024;
    NumberedMessages data(message_size);
    return send_timed(
        transport, message_size, run_time,
        message_size >= kBytesPerReading ? 1 : kBytesPerReading / message_size,
        [&data](unsigned char *message) { data.fill(message); },
        [message_size](unsigned char *message) { fill_terminator(message, message_size); });
}

// Takes messages until the terminator, each checked in place byte for byte
// against its number and the counter: the first byte that is not what the sender made ends
// the process, saying where, unless the message is the terminator.
template <typename Transport>
void TransportReceiver(Transport &transport, std::uint32_t message_size) {
    ExpectedNumberedMessages expected(message_size);
    for (;;) {
        const unsigned char *message = transport.receive();
        const std::uint32_t wrong = expected.check(message);
        if (wrong != message_size) {
            if (is_terminator(message, message_size)) {
                transport.release();
                return;
            }
            fatal("pelkin-transport: byte %u of message %" PRIu64 " is 0x%02X, expected 0x%02X",
                  wrong, expected.count(), message[wrong], expected.expected(wrong));
        }
        transport.release();
    }
}
