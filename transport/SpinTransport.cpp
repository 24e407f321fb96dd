#include "transport/SpinTransport.h"

#include <algorithm>
#include <sched.h>

namespace {

// Pauses between two looks at the peer and at whether to yield: some
// 0.1-3 ms, by the pause's length on the CPU at hand (10 to 140 cycles).
constexpr unsigned kSpinsPerLook = 1U << 16;
// Yields between two looks at the peer: each is a system call already.
constexpr unsigned kYieldsPerLook = 1U << 10;

// Letting messages gather: every kWaitsPerTry-th wait of a receiver that
// looks at every pause lets kFirstGather pauses (some 1.6 µs, at 25 ns a
// pause on this project's machine) pass first; it goes on letting them
// gather while each look finds kLeastBatch messages or more, doubles the
// pauses while a batch is below a quarter of the ring and halves them
// above a half, so that the sender does not wait for room, within
// kLeastGather-kMostGather pauses. A look that finds nothing, or too few,
// ends it: the sender has paused. On two CPUs in their slow link state
// that carried 4.1 times as much at 64 B (770 to 3,150 MiB/s), 1.9 at
// 1 KiB, 1.2 at 4 KiB, and in the fast state as much as before at 64 B;
// bounds of an eighth and a quarter gave 0.91, 0.91 and 0.79 of these (8
// rounds each): at 4 KiB a batch of a quarter of 16 slots is too small to
// pay. From 8 KiB on, where a message carries more, the same. A round trip's
// wait finds one message each time and tries once in kWaitsPerTry, a
// slower trip: once in 256 moved the 99th percentile of a 64-byte round
// trip from 0.64 to 0.69 µs, once in 1024 not (0.65), and the median of
// neither.
constexpr unsigned kWaitsPerTry = 1024;
constexpr unsigned kFirstGather = 64;
constexpr unsigned kLeastGather = 16;
constexpr unsigned kMostGather = 256;
constexpr std::uint32_t kLeastBatch = 2;

}  // namespace

void SpinTransport::wait_for_message() {
    // A ring too small for a batch of half its slots never tries.
    if (gather_pauses == 0 && slots >= 2 * kLeastBatch && ++waits_since_try == kWaitsPerTry) {
        waits_since_try = 0;
        if (!sharing_a_cpu()) {
            gather_pauses = kFirstGather;
        }
    }
    if (gather_pauses == 0) {
        wait_for(&SpinTransport::message, "receive", "sender", EveryPause{});
        return;
    }
    const bool at_once = wait_for(&SpinTransport::message, "receive", "sender", gather_pauses);
    const std::uint32_t batch = known_sent - released;
    if (!at_once || batch < kLeastBatch) {
        gather_pauses = 0;
    } else if (batch > slots / 2) {
        gather_pauses = std::max(gather_pauses / 2, kLeastGather);
    } else if (batch < slots / 4) {
        gather_pauses = std::min(gather_pauses * 2, kMostGather);
    }
}

template <typename Pauses>
bool SpinTransport::wait_for(bool (CountedRing::*ready)(), const char *operation, const char *role,
                             Pauses pauses) {
    for (bool first = true;; first = false) {
        if (sharing_a_cpu()) {
            for (unsigned yields = 0; yields < kYieldsPerLook; ++yields) {
                sched_yield();
                if ((this->*ready)()) {
                    return false;
                }
            }
        } else {
            for (unsigned spins = 0; spins < kSpinsPerLook; spins += pauses) {
                for (unsigned pause = 0; pause < pauses; ++pause) {
                    cpu_relax();
                }
                if ((this->*ready)()) {
                    return first && spins == 0;
                }
            }
            // A spin this long finds a peer that is not running: the CPU is
            // given up once, in case it waits for this one.
            sched_yield();
        }
        check_peer(operation, role);
    }
}

// The sender's wait, made in the header.
template bool SpinTransport::wait_for(bool (CountedRing::*)(), const char *, const char *,
                                      EveryPause);
