#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "transport/CountedRing.h"
#include "transport/Transport.h"

class Process;

// The ring in shared memory with ends that never sleep: an end that finds
// no free slot, or no message, spins on the other's count with the CPU's
// pause instruction until there is one, so that no message costs a system
// call and none waits for the scheduler to wake its reader. That costs the
// CPU of each end whether or not data flows. Where both ends are bound to
// one CPU, or the peer has not opened yet, an end that finds nothing
// yields the CPU (sched_yield) rather than spin out its time slice while
// the other cannot run; a spin that lasts (the peer descheduled, or busy
// with a large message) yields now and then too.
//
// Its receiver lets batches of small messages gather (see CountedRing).
class SpinTransport : public CountedRing {
public:
    explicit SpinTransport(const TransportSettings &settings)
        : CountedRing(settings, "SpinTransport") {}

    void open_sending(Process *receiver) { open_end(receiver, true); }
    void open_receiving(Process *sender) { open_end(sender, false); }

    unsigned char *claim() {
        if (!room()) {
            wait_for(&SpinTransport::room, "claim", "receiver", EveryPause{});
        }
        return next_slot();
    }
    void send() { publish_sent(std::memory_order_release); }
    // Every message is a slot of its own: there are no bytes to wait for.
    void finish() {}
    const unsigned char *receive() {
        if (!message()) {
            wait_for_message();
        }
        return next_slot();
    }
    void release() { publish_released(std::memory_order_release); }
    void receive_into(unsigned char *place) {
        std::memcpy(place, receive(), size);
        release();
    }

private:
    // Waits for a message, first letting a batch gather where the last
    // ones came in batches.
    void wait_for_message();
    // Spins until (this->*ready)() holds, looking every `pauses` pauses;
    // true where the first look found it. EveryPause, the wait of every
    // end but a gathering receiver, is a constant for the compiler: the
    // loop with a count of pauses given at run time carried 5-10% less at
    // 1 and 4 KiB on two CPUs, through the same looks.
    using EveryPause = std::integral_constant<unsigned, 1>;
    template <typename Pauses>
    bool wait_for(bool (CountedRing::*ready)(), const char *operation, const char *role,
                  Pauses pauses);
};
