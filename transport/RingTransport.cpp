#include "transport/RingTransport.h"

#include <cstring>
#include <new>
#include <unistd.h>

#include "transport/RingSlots.h"
#include "wrappers/Failure.h"
#include "wrappers/Process.h"

RingTransport::RingTransport(const TransportSettings &settings)
    : size(settings.message_size), slots(ring_slots(settings)), stride(ring_stride(size)),
      memory(kSlotsOffset + slots * stride), counts(new (memory.data()) Counts(slots)),
      owner(getpid()) {}

RingTransport::~RingTransport() {
    // The semaphores are the maker's to destroy, once the other end is gone.
    if (getpid() == owner) {
        counts->~Counts();
    }
}

void RingTransport::take(Semaphore &count, const char *operation, const char *role) {
    if (peer == nullptr) {
        count.P();
        return;
    }
    // A peer that ends leaves no trace in the ring, so the wait looks up
    // from time to time whether it still runs.
    while (!count.P(100)) {
        if (peer->ended()) {
            peer_ended(*peer, "RingTransport", operation, role);
        }
    }
}

unsigned char *RingTransport::claim() {
    take(counts->free, "claim", "receiver");
    return slot(next);
}

void RingTransport::send() {
    counts->full.V();
    next = next + 1 == slots ? 0 : next + 1;
}

const unsigned char *RingTransport::receive() {
    take(counts->full, "receive", "sender");
    return slot(next);
}

void RingTransport::receive_into(unsigned char *place) {
    std::memcpy(place, receive(), size);
    release();
}

void RingTransport::release() {
    counts->free.V();
    next = next + 1 == slots ? 0 : next + 1;
}
