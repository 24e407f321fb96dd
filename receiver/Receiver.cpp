/*
 * Reuses one buffer for every message and checks for the terminator only after a whole message is
 * in, so at least one is read.
 */
#include "receiver/Receiver.h"

#include "stream/MessageStream.h"
#include "wrappers/Fifo.h"
#include "wrappers/MessageBuffer.h"

void Receiver(Fifo *fifo, std::uint32_t message_size) {
    MessageBuffer buffer(message_size, "Receiver");
    Receiver(fifo, buffer);
}

void Receiver(Fifo *fifo, MessageBuffer &buffer) {
    const std::uint32_t size = buffer.size();
    do {
        fifo->receive(buffer.data(), size);
    } while (!is_terminator(buffer.data(), size));
}
