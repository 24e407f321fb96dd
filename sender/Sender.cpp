#include "sender/Sender.h"

#include "stream/MessageStream.h"
#include "wrappers/Fifo.h"
#include "wrappers/MessageBuffer.h"
#include "wrappers/Moment.h"

double Sender(Fifo *fifo, std::uint32_t message_size, double run_time) {
    MessageBuffer buffer(message_size, "Sender");
    DataMessages data(message_size);
    std::uint64_t data_messages = 0;

    const Moment start = Moment::now();
    // The clock is read after each whole message, so the last one may end
    // after the run time; a run time that is not a number stops after one.
    do {
        ++data_messages;
        data.fill(buffer.data());
        fifo->send(buffer.data(), message_size);
    } while (Moment::now() - start < run_time);

    fill_terminator(buffer.data(), message_size);
    fifo->send(buffer.data(), message_size);

    return (static_cast<double>(data_messages) + 1.0) * static_cast<double>(message_size);
}
