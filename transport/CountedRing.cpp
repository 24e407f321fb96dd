#include "transport/CountedRing.h"

#include <new>
#include <sched.h>
#include <unistd.h>

#include "transport/RingSlots.h"
#include "wrappers/CpuAffinity.h"
#include "wrappers/Failure.h"
#include "wrappers/Process.h"

namespace {

// The one CPU this process may run on, or -1 (Shared::kSeveral).
int lone_cpu() {
    const cpu_set_t cpus = allowed_cpus();
    if (CPU_COUNT(&cpus) != 1) {
        return -1;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &cpus)) {
            return cpu;
        }
    }
    return -1;
}

}  // namespace

CountedRing::CountedRing(const TransportSettings &settings, const char *name)
    : size(settings.message_size), slots(ring_slots(settings)), stride(ring_stride(size)),
      memory(kSlotsOffset + slots * stride), shared(new (memory.data()) Shared), name(name),
      maker(getpid()) {
    static_assert(sizeof(Shared) <= kSlotsOffset, "the counts come before the slots");
    static_assert(Shared::kSeveral == -1, "lone_cpu() says several as -1");
}

CountedRing::~CountedRing() {
    // The counts are the maker's to end, once the other end is gone.
    if (getpid() == maker) {
        shared->~Shared();
    }
}

void CountedRing::open_end(Process *other, bool sending) {
    peer = other;
    sending_end = sending;
    (sending ? shared->sender_cpu : shared->receiver_cpu)
        .store(lone_cpu(), std::memory_order_relaxed);
}

bool CountedRing::sharing_a_cpu() const {
    const int own =
        (sending_end ? shared->sender_cpu : shared->receiver_cpu).load(std::memory_order_relaxed);
    const int other =
        (sending_end ? shared->receiver_cpu : shared->sender_cpu).load(std::memory_order_relaxed);
    return other == Shared::kNotOpen || (own >= 0 && own == other);
}

void CountedRing::check_peer(const char *operation, const char *role) const {
    // A peer that ends leaves no trace in the ring, so a wait looks up from
    // time to time whether it still runs.
    if (peer != nullptr && peer->ended()) {
        peer_ended(*peer, name, operation, role);
    }
}
