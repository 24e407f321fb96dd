#include "transport/RingTransport.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unistd.h>

#include "wrappers/Failure.h"
#include "wrappers/Process.h"

namespace {

constexpr std::size_t kCacheLine = 64;

std::uint32_t slots_for(const TransportSettings &settings) {
    const std::uint64_t bytes =
        settings.buffer_bytes != 0 ? settings.buffer_bytes : RingTransport::kDefaultBytes;
    const std::uint64_t slots = (bytes + settings.message_size - 1) / settings.message_size;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(slots, 2));
}

std::size_t stride_for(std::uint32_t size) {
    return (std::size_t{size} + kCacheLine - 1) / kCacheLine * kCacheLine;
}

}  // namespace

RingTransport::RingTransport(const TransportSettings &settings)
    : size(settings.message_size), slots(slots_for(settings)), stride(stride_for(size)),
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
            const int status = peer->wait();
            fatal("RingTransport::%s: the %s ended with status %d before the end of the stream",
                  operation, role, status);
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
