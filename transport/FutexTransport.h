#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "transport/CountedRing.h"
#include "transport/Transport.h"

class Process;

// The ring in shared memory with ends that spin a little, then sleep: an
// end that finds no free slot, or no message, spins on the other's count
// for kSpinNanoseconds, and only then says that it sleeps and sleeps on a
// futex over that count; the other end wakes it (FUTEX_WAKE) only where it
// has said so. What differs from RingTransport, whose semaphores sleep at
// once, is that bounded spin: while both ends keep up, no message costs a
// system call, and an end whose peer answers within the spin never sleeps.
// Where both ends are bound to one CPU the spin is skipped, since the peer
// cannot run meanwhile. Its receiver lets batches of small messages gather
// (see CountedRing).
class FutexTransport : public CountedRing {
public:
    // How long an end spins before it sleeps. On two CPUs of this project's
    // test machine a 64-byte round trip through the ring takes 0.4 µs, and a
    // sleep with its cross-CPU wake-up adds some 15 µs; 5 µs covers the
    // first ten times over and is a third of the second, which an end pays
    // in full at the end of every burst. Longer helps only where each message keeps the other end
    // longer than that: at 64 KiB on a slow link, spins of 1, 5, 20 and
    // 50 µs carried 0.91, 1, 1.08 and 1.10 of 5 µs's; at 4 KiB all alike.
    static constexpr std::int64_t kSpinNanoseconds = 5000;

    explicit FutexTransport(const TransportSettings &settings)
        : CountedRing(settings, "FutexTransport") {}

    void open_sending(Process *receiver) { open_end(receiver, true); }
    void open_receiving(Process *sender) { open_end(sender, false); }

    unsigned char *claim() {
        if (!room()) {
            wait_for_room();
        }
        return next_slot();
    }
    void send() {
        // seq_cst, and so the load after it: either the receiver sees this
        // count, or this end sees that the receiver sleeps.
        publish_sent(std::memory_order_seq_cst);
        if (shared->receiver_sleeps.load(std::memory_order_seq_cst) != 0) {
            wake(shared->sent);
        }
    }
    // Every message is a slot of its own: there are no bytes to wait for.
    void finish() {}
    const unsigned char *receive() {
        if (!message()) {
            wait_for_message();
        }
        return next_slot();
    }
    void release() {
        publish_released(std::memory_order_seq_cst);
        if (shared->sender_sleeps.load(std::memory_order_seq_cst) != 0) {
            wake(shared->released);
        }
    }
    void receive_into(unsigned char *place) {
        std::memcpy(place, receive(), size);
        release();
    }

private:
    void wait_for_room() {
        wait_for(&FutexTransport::room, shared->released, shared->sender_sleeps, "claim",
                 "receiver");
    }
    // Lets a batch gather where the last ones came in batches, then waits
    // as for room.
    void wait_for_message();
    // Until (this->*ready)() holds: spins, then sleeps on the other end's
    // count `word`, having said so in `sleeps`.
    void wait_for(bool (CountedRing::*ready)(), std::atomic<std::uint32_t> &word,
                  std::atomic<std::uint32_t> &sleeps, const char *operation, const char *role);
    // Spins for kSpinNanoseconds, unless the ends share a CPU, until
    // (this->*ready)() holds; false if it does not by then.
    bool spin(bool (CountedRing::*ready)());
    // Sleeps while `word` holds `value`, for at most 100 ms where a peer is
    // watched; false where that time passed. `operation` names the waiter.
    bool sleep(std::atomic<std::uint32_t> &word, std::uint32_t value, const char *operation) const;
    static void wake(std::atomic<std::uint32_t> &word);
};
