#include "transport/FifoTransport.h"

#include "wrappers/Failure.h"
#include "wrappers/PrivateDirectory.h"

FifoTransport::FifoTransport(const TransportSettings &settings)
    : size(settings.message_size), capacity(settings.buffer_bytes), path(nullptr) {
    if (settings.directory == nullptr) {
        fatal("FifoTransport::FifoTransport: no directory for the named pipe");
    }
    path = settings.directory->make_fifo(settings.name);
}

void FifoTransport::open_sending(Process *receiver) {
    if (receiver != nullptr) {
        fifo.emplace(path, *receiver);
    } else {
        fifo.emplace(path, Fifo::Direction::writing);
    }
    if (capacity != 0) {
        fifo->set_capacity(capacity);
    }
    buffer.emplace(size, "FifoTransport");
}

void FifoTransport::open_receiving(Process *sender) {
    if (sender != nullptr) {
        fifo.emplace(path, Fifo::ReadingAtOnce{});
    } else {
        fifo.emplace(path, Fifo::Direction::reading);
    }
    buffer.emplace(size, "FifoTransport");
}
