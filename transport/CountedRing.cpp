#include "transport/CountedRing.h"

#include <algorithm>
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

// Letting messages gather: every kWaitsPerTry-th wait of a receiver that
// looks at once lets kFirstGather pauses (some 1.6 µs, at 25 ns a pause on
// this project's machine) pass first; it goes on letting them gather while
// each look finds kLeastBatch messages or more, doubles the pauses while a
// batch is below a quarter of the ring and halves them above a half, so
// that the sender does not wait for room, within kLeastGather-kMostGather
// pauses. A look that finds nothing, or too few, ends it: the sender has
// paused. For spin on two CPUs in their slow link state that carried 4.1
// times as much at 64 B (770 to 3,150 MiB/s), 1.9 at 1 KiB, 1.2 at 4 KiB,
// and in the fast state as much as before at 64 B; bounds of an eighth and
// a quarter gave 0.91, 0.91 and 0.79 of these (8 rounds each): at 4 KiB a
// batch of a quarter of 16 slots is too small to pay. From 8 KiB on, where
// a message carries more, the same. A round trip's wait finds one message
// each time and tries once in kWaitsPerTry, a slower trip: once in 256
// moved the 99th percentile of a 64-byte round trip from 0.64 to 0.69 µs,
// once in 1024 not (0.65), and the median of neither.
constexpr unsigned kWaitsPerTry = 1024;
constexpr unsigned kFirstGather = 64;
constexpr unsigned kLeastGather = 16;
constexpr unsigned kMostGather = 256;
constexpr std::uint32_t kLeastBatch = 2;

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

unsigned CountedRing::gather_pauses() {
    // A ring too small for a batch of half its slots never tries.
    if (pauses_to_gather == 0 && slots >= 2 * kLeastBatch && ++waits_since_try == kWaitsPerTry) {
        waits_since_try = 0;
        if (!sharing_a_cpu()) {
            pauses_to_gather = kFirstGather;
        }
    }
    return pauses_to_gather;
}

void CountedRing::gathered(bool found) {
    const std::uint32_t batch = known_sent - released;
    if (!found || batch < kLeastBatch) {
        pauses_to_gather = 0;
    } else if (batch > slots / 2) {
        pauses_to_gather = std::max(pauses_to_gather / 2, kLeastGather);
    } else if (batch < slots / 4) {
        pauses_to_gather = std::min(pauses_to_gather * 2, kMostGather);
    }
}
