#include "receiver/Receiver.h"

#include "stream/MessageStream.h"
#include "wrappers/Fifo.h"
#include "wrappers/MessageBuffer.h"

void Receiver(Fifo *fifo, std::uint32_t message_size) {
    MessageBuffer buffer(message_size, "Receiver");
    do {
        fifo->receive(buffer.data(), message_size);
    } while (!is_terminator(buffer.data(), message_size));
}
