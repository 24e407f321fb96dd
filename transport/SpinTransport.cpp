#include "transport/SpinTransport.h"

#include <sched.h>

namespace {

// Pauses between two looks at the peer and at whether to yield: some
// 0.1-3 ms, by the pause's length on the CPU at hand (10 to 140 cycles).
constexpr unsigned kSpinsPerLook = 1U << 16;
// Yields between two looks at the peer: each is a system call already.
constexpr unsigned kYieldsPerLook = 1U << 10;

}  // namespace

void SpinTransport::wait_for_message() {
    const unsigned pauses = gather_pauses();
    if (pauses == 0) {
        wait_for(&SpinTransport::message, "receive", "sender", EveryPause{});
        return;
    }
    gathered(wait_for(&SpinTransport::message, "receive", "sender", pauses));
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
