#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "transport/Transport.h"
#include "wrappers/SharedMemory.h"

class Process;

// The ring of RingTransport's slots with its semaphores replaced by two
// counts in shared memory: the messages sent, which only the sender writes,
// and the messages released, which only the receiver writes, each on a
// cache line of its own. Each end keeps the last count it read of the
// other's and reads it again only when that says there is nothing to do,
// so that while both keep up a message costs a slot's bytes, one store and
// now and then a load of the other's line. How an end waits when there is
// nothing to do is the subclass's (SpinTransport, FutexTransport): this
// holds what they share, the slots, the counts and the peer.
class CountedRing {
public:
    std::uint32_t slot_count() const { return slots; }

protected:
    // `name` names the class in messages.
    CountedRing(const TransportSettings &settings, const char *name);
    ~CountedRing();

    CountedRing(const CountedRing &) = delete;
    CountedRing &operator=(const CountedRing &) = delete;

    // Each end, in the process it runs in, says who its peer is (see
    // Transport.h) and the one CPU it may run on, if it has only one.
    void open_end(Process *other, bool sending);

    // The sender's view: a slot is free now. Rereads the receiver's count
    // only where the last reading shows none.
    // Below the slots rather than other than them: a count that runs ahead
    // (a message published twice) must stop the sender, not let it write
    // over slots still unread.
    bool room() {
        if (sent - known_released < slots) {
            return true;
        }
        known_released = shared->released.load(std::memory_order_acquire);
        return sent - known_released < slots;
    }
    // The receiver's view: a message is there now.
    bool message() {
        if (known_sent != released) {
            return true;
        }
        known_sent = shared->sent.load(std::memory_order_acquire);
        return known_sent != released;
    }

    unsigned char *next_slot() const { return memory.data() + kSlotsOffset + next * stride; }
    // The claimed slot passed on, or the received one given back; `order`
    // is the store's, seq_cst where a waker must then look whether the
    // other end sleeps.
    void publish_sent(std::memory_order order) {
        shared->sent.store(++sent, order);
        advance();
    }
    void publish_released(std::memory_order order) {
        shared->released.store(++released, order);
        advance();
    }

    // A receiver that keeps up with a stream of small messages reads each
    // count the sender publishes at once, and so takes the count's cache
    // line from the sender at every message; the sender's next store to it
    // must fetch the line back from the other CPU, and every store behind it
    // (the next messages' bytes) waits with it. So where the messages come
    // in batches, the receiver that has caught up lets a batch gather before
    // it looks again, as long as the sender keeps it busy; a message that
    // comes alone, as a round trip's does, is looked for at once.
    // gather_pauses() says, at the start of a receiver's wait, how many
    // pauses to let pass before its first look (0: look at once), and
    // gathered() then whether that look found a message.
    unsigned gather_pauses();
    void gathered(bool found);

    // True where both ends are bound to the same single CPU, or where the
    // other end has not said yet where it runs: spinning would then only
    // keep it from the CPU.
    bool sharing_a_cpu() const;

    // Ends the process if the peer, where this process watches one, has
    // ended: `role` names it, `operation` the one that waited.
    void check_peer(const char *operation, const char *role) const;

    // The counts, and what each end says of itself; every field on a
    // cache line of its own, so that writing one takes no other from the
    // end that reads it. The words a futex waits on are 32 bits wide: the
    // counts run on modulo 2^32, far beyond any ring's slots.
    struct Shared {
        static constexpr int kNotOpen = -2;  // the end has not said yet
        static constexpr int kSeveral = -1;  // it may run on more than one CPU

        alignas(64) std::atomic<std::uint32_t> sent{0};
        alignas(64) std::atomic<std::uint32_t> released{0};
        alignas(64) std::atomic<std::uint32_t> receiver_sleeps{0};
        alignas(64) std::atomic<std::uint32_t> sender_sleeps{0};
        alignas(64) std::atomic<int> sender_cpu{kNotOpen};
        alignas(64) std::atomic<int> receiver_cpu{kNotOpen};
    };
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                      sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
                  "a futex waits on a plain 32-bit word");

    static constexpr std::size_t kSlotsOffset = 4096;

    std::uint32_t size;
    std::uint32_t slots;
    std::size_t stride;
    SharedMemory memory;
    Shared *shared;
    // This end's own count, and its last reading of the other's.
    std::uint32_t sent = 0;
    std::uint32_t released = 0;
    std::uint32_t known_sent = 0;
    std::uint32_t known_released = 0;
    Process *peer = nullptr;
    bool sending_end = false;

private:
    void advance() { next = next + 1 == slots ? 0 : next + 1; }

    // The receiver's pauses before its next look, 0 where it looks at once;
    // and its waits since it last tried letting a batch gather.
    unsigned pauses_to_gather = 0;
    unsigned waits_since_try = 0;

    const char *name;
    std::uint32_t next = 0;
    int maker;
};

// One step of a spinning wait: the CPU's pause (or yield) instruction,
// which lets the other hardware thread of the core run and the waiting
// loop leave at once when the line it reads changes.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}
