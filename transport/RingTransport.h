#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/Transport.h"
#include "wrappers/Semaphore.h"
#include "wrappers/SharedMemory.h"

class Process;

// A ring of message slots in shared memory: the sender makes each message
// in place in a free slot, the receiver reads it in place, and the kernel
// copies nothing. Two process-shared semaphores count the free and the full
// slots; each end wakes the other only when that one sleeps, so a message
// costs no system call while both ends keep up. The ring holds at least the
// buffer setting's bytes (64 KiB by default, a pipe's default capacity) and
// at least two slots, each starting on a cache line of its own (RingSlots.h).
class RingTransport {
public:
    explicit RingTransport(const TransportSettings &settings);
    ~RingTransport();

    RingTransport(const RingTransport &) = delete;
    RingTransport &operator=(const RingTransport &) = delete;

    void open_sending(Process *receiver) { peer = receiver; }
    void open_receiving(Process *sender) { peer = sender; }

    unsigned char *claim();
    void send();
    // Every message is a slot of its own: there are no bytes to wait for.
    void finish() {}
    const unsigned char *receive();
    void release();
    void receive_into(unsigned char *place);

    std::uint32_t slot_count() const { return slots; }

private:
    // On cache lines of their own, so that posting one does not take the
    // other's line from the end that waits on it.
    struct Counts {
        explicit Counts(unsigned slots) : free(slots), full(0) {}
        alignas(64) Semaphore free;
        alignas(64) Semaphore full;
    };

    // Takes one of `count`, watching the peer, if any, while it waits;
    // `role` names the peer in the message if it has gone.
    void take(Semaphore &count, const char *operation, const char *role);
    unsigned char *slot(std::uint32_t index) const {
        return memory.data() + kSlotsOffset + index * stride;
    }

    static constexpr std::size_t kSlotsOffset = 4096;

    std::uint32_t size;
    std::uint32_t slots;
    std::size_t stride;
    SharedMemory memory;
    Counts *counts;
    std::uint32_t next = 0;
    Process *peer = nullptr;
    int owner;
};
