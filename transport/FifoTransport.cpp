/*
 * Makes a named pipe at construction, opens one end of it later, and ends the process when the
 * other end goes early. Opening must precede claim, send and receive, since it fills `fifo` and
 * `buffer`. A null `peer` means there is no process to watch, so errors then carry no status.
 */
#include "transport/FifoTransport.h"

#include <cerrno>

#include "wrappers/Failure.h"
#include "wrappers/PrivateDirectory.h"
#include "wrappers/Process.h"

FifoTransport::FifoTransport(const TransportSettings &settings)
    : size(settings.message_size), capacity(settings.buffer_bytes), path(nullptr) {
    if (settings.directory == nullptr) {
        fatal("FifoTransport::FifoTransport: no directory for the named pipe");
    }
    path = settings.directory->make_fifo(settings.name);
}

void FifoTransport::open_sending(Process *receiver) {
    peer = receiver;
    if (receiver != nullptr) {
        fifo.emplace(path, *receiver);
    } else {
        fifo.emplace(path, Fifo::Direction::writing);
    }
    // Zero keeps the default capacity; the reading end sets nothing, as both ends share one pipe
    // buffer.
    if (capacity != 0) {
        fifo->set_capacity(capacity);
    }
    buffer.emplace(size, "FifoTransport");
}

void FifoTransport::open_receiving(Process *sender) {
    peer = sender;
    if (sender != nullptr) {
        fifo.emplace(path, Fifo::ReadingAtOnce{});
    } else {
        fifo.emplace(path, Fifo::Direction::reading);
    }
    buffer.emplace(size, "FifoTransport");
}

void FifoTransport::reader_gone() {
    if (peer != nullptr) {
        peer_ended(*peer, "FifoTransport", "send", "receiver");
    }
    // Only a watched reader ends without closing: this is its end closed.
    errno = EPIPE;
    fatal_system("Fifo::send: write()");
}

void FifoTransport::ended_early(std::uint32_t received) {
    // A sender still running, or none watched, leaves only the byte count to report.
    if (peer != nullptr && peer_has_ended(*peer)) {
        peer_ended(*peer, "FifoTransport", "receive", "sender");
    }
    fatal("Fifo::receive: end of file after %u of %u bytes", received, size);
}
