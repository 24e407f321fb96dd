/*
 * Joins send_timed to the message contents, handing it one callback for counter data and another
 * for the terminator.
 */
#include "sender/Sender.h"

#include "stream/MessageStream.h"
#include "timing/TimedSend.h"
#include "wrappers/MessageBuffer.h"

double Sender(Fifo *fifo, std::uint32_t message_size, double run_time) {
    MessageBuffer buffer(message_size, "Sender");
    return Sender(fifo, buffer, run_time);
}

double Sender(Fifo *fifo, MessageBuffer &buffer, double run_time) {
    const std::uint32_t size = buffer.size();
    // The counter restarts at 0 on each call, matching a newly made ExpectedMessages.
    DataMessages data(size);
    return send_timed(
        *fifo, buffer.data(), size, run_time,
        [&data](unsigned char *message) { data.fill(message); },
        [size](unsigned char *message) { fill_terminator(message, size); });
}
