#include "transport/SpinTransport.h"

#include <sched.h>

namespace {

// Pauses between two looks at the peer and at whether to yield: some
// 0.1-3 ms, by the pause's length on the CPU at hand (10 to 140 cycles).
constexpr unsigned kSpinsPerLook = 1U << 16;
// Yields between two looks at the peer: each is a system call already.
constexpr unsigned kYieldsPerLook = 1U << 10;

}  // namespace

void SpinTransport::wait_for(bool (CountedRing::*ready)(), const char *operation,
                             const char *role) {
    for (;;) {
        if (sharing_a_cpu()) {
            for (unsigned yields = 0; yields < kYieldsPerLook; ++yields) {
                sched_yield();
                if ((this->*ready)()) {
                    return;
                }
            }
        } else {
            for (unsigned spins = 0; spins < kSpinsPerLook; ++spins) {
                cpu_relax();
                if ((this->*ready)()) {
                    return;
                }
            }
            // A spin this long finds a peer that is not running: the CPU is
            // given up once, in case it waits for this one.
            sched_yield();
        }
        check_peer(operation, role);
    }
}
