#pragma once

#include <cstdint>
#include <optional>

#include "transport/Transport.h"
#include "wrappers/Fifo.h"
#include "wrappers/MessageBuffer.h"

class Process;

// A named pipe made in a private directory, opened by each end after the
// fork and moved with write and read through a Fifo: the path pelkin
// measures. The caller removes the directory once both ends are open.
class FifoTransport {
public:
    explicit FifoTransport(const TransportSettings &settings);

    FifoTransport(const FifoTransport &) = delete;
    FifoTransport &operator=(const FifoTransport &) = delete;

    // The writing end waits for the reader only while `receiver` runs; the
    // reading end opens at once where there is a `sender` to watch (it
    // then meets end of file if that ends), else it waits for the writer.
    void open_sending(Process *receiver);
    void open_receiving(Process *sender);

    unsigned char *claim() { return buffer->data(); }
    void send() { fifo->send(buffer->data(), size); }
    void finish() { fifo->close(); }
    const unsigned char *receive() {
        fifo->receive(buffer->data(), size);
        return buffer->data();
    }
    void release() {}
    void receive_into(unsigned char *place) { fifo->receive(place, size); }

private:
    std::uint32_t size;
    std::uint32_t capacity;
    const char *path;
    std::optional<Fifo> fifo;
    std::optional<MessageBuffer> buffer;
};
