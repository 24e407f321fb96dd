#include "transport/FutexTransport.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "wrappers/Failure.h"
#include "wrappers/Moment.h"

namespace {

// A spinning end looks at the other's count at every pause. Looking every
// 16 pauses spared the sender the line of its count at 64 B before the
// receiver let batches gather, and cost 0.3 µs a round trip (0.4 to 0.7).
// Looks between two readings of the clock, which cost some 20-30 ns each:
// one every 0.4 µs or so, at 25 ns a pause.
constexpr int kLooksPerReading = 16;
// How long a sleep lasts before it looks whether the peer still runs.
constexpr long kPeerLookMilliseconds = 100;

long futex(std::atomic<std::uint32_t> &word, int operation, std::uint32_t value,
           const timespec *timeout) {
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), operation, value, timeout,
                   nullptr, 0);
}

}  // namespace

void FutexTransport::wait_for_message() {
    const unsigned pauses = gather_pauses();
    if (pauses != 0) {
        for (unsigned pause = 0; pause < pauses; ++pause) {
            cpu_relax();
        }
        const bool found = message();
        gathered(found);
        if (found) {
            return;
        }
    }
    wait_for(&FutexTransport::message, shared->sent, shared->receiver_sleeps, "receive", "sender");
}

void FutexTransport::wait_for(bool (CountedRing::*ready)(), std::atomic<std::uint32_t> &word,
                              std::atomic<std::uint32_t> &sleeps, const char *operation,
                              const char *role) {
    if (spin(ready)) {
        return;
    }
    // What `word` holds while this end must wait: the receiver's own count
    // while the ring is empty, the sender's less the slots while it is full.
    const std::uint32_t waiting_value = sending_end ? sent - slots : released;
    for (;;) {
        sleeps.store(1, std::memory_order_seq_cst);
        // The count read after the say-so, so that a post between the two
        // is either seen here or sees the say-so and wakes this end.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if ((this->*ready)()) {
            break;
        }
        if (!sleep(word, waiting_value, operation)) {
            check_peer(operation, role);
        }
    }
    sleeps.store(0, std::memory_order_relaxed);
}

bool FutexTransport::spin(bool (CountedRing::*ready)()) {
    if (sharing_a_cpu()) {
        return false;
    }
    const Moment start = Moment::now();
    for (;;) {
        for (int look = 0; look < kLooksPerReading; ++look) {
            cpu_relax();
            if ((this->*ready)()) {
                return true;
            }
        }
        if (Moment::now().nanoseconds_since(start) >= kSpinNanoseconds) {
            return false;
        }
    }
}

bool FutexTransport::sleep(std::atomic<std::uint32_t> &word, std::uint32_t value,
                           const char *operation) const {
    const timespec most{0, kPeerLookMilliseconds * 1000000};
    if (futex(word, FUTEX_WAIT, value, peer != nullptr ? &most : nullptr) == 0) {
        return true;
    }
    if (errno == ETIMEDOUT) {
        return false;
    }
    // EAGAIN: the count had moved on already; EINTR: a signal came.
    if (errno != EAGAIN && errno != EINTR) {
        char what[64];
        std::snprintf(what, sizeof what, "FutexTransport::%s: futex(FUTEX_WAIT)", operation);
        fatal_system(what);
    }
    return true;
}

void FutexTransport::wake(std::atomic<std::uint32_t> &word) {
    if (futex(word, FUTEX_WAKE, 1, nullptr) == -1) {
        fatal_system("FutexTransport::wake: futex(FUTEX_WAKE)");
    }
}
