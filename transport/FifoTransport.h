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
    // A reader gone is said with the receiver's status where it is this
    // process's child.
    void send() {
        if (!fifo->send_unless_reader_gone(buffer->data(), size)) {
            reader_gone();
        }
    }
    void finish() { fifo->close(); }
    const unsigned char *receive() {
        receive_into(buffer->data());
        return buffer->data();
    }
    void release() {}
    // End of file is said with the sender's status where it is this
    // process's child and has ended.
    void receive_into(unsigned char *place) {
        const std::uint32_t received = fifo->receive_until_end(place, size);
        if (received != size) {
            ended_early(received);
        }
    }

private:
    [[noreturn]] void reader_gone();
    [[noreturn]] void ended_early(std::uint32_t received);

    Process *peer = nullptr;
    std::uint32_t size;
    std::uint32_t capacity;
    const char *path;
    std::optional<Fifo> fifo;
    std::optional<MessageBuffer> buffer;
};
