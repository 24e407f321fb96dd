#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "wrappers/SharedMemory.h"

// A ring of message slots between two ends that spin rather than sleep:
// besides the slots, all they share is a count of the messages filled and
// one of those checked, each on cache lines that only its own end writes,
// so a message costs no system call and no wake-up, and how fast messages
// go round is how fast the two CPUs' memory and the link between them are.
// The memory is shared with processes forked after it is made, so the ends
// may be two threads or two processes. Each slot starts on a page of its
// own, as pipe data does.
//
// Messages are numbered from 0 for the ring's whole life, across runs, so
// that a slot still holding an earlier message, of this run or the one
// before, never passes for the next one.
class SpinningRing {
public:
    SpinningRing(std::size_t message_size, std::uint32_t slots);

    SpinningRing(const SpinningRing &) = delete;
    SpinningRing &operator=(const SpinningRing &) = delete;

    std::size_t message_size() const { return size; }

    // Before each run, while neither end runs.
    void start();

    // The receiving end, once it is where it runs: says so, and then
    // receive() gives the next message (nullptr once the sender has
    // finished and every message is taken), valid until release(); stop()
    // takes no more, and the sender's next wait for room then ends.
    void announce();
    const unsigned char *receive();
    void release();
    void stop();

    // The sending end: waits until the receiver has announced itself, then
    // claim() gives the slot of the next message once the receiver is done
    // with what was there (nullptr once the receiver has stopped), send()
    // passes it on, finish() says that no message follows.
    void await_receiver() const;
    unsigned char *claim();
    void send();
    void finish();

    // The number of the message being received, or claimed.
    std::uint64_t received_number() const { return receiving.next; }
    std::uint64_t claimed_number() const { return sending.next; }

private:
    static constexpr std::uint64_t kNotFinished = UINT64_MAX;
    // Two cache lines: the adjacent-line prefetcher takes lines in pairs.
    static constexpr std::size_t kApart = 128;

    // In the shared memory; each end writes its own line only.
    struct Counts {
        alignas(kApart) std::atomic<std::uint64_t> filled{0};
        std::atomic<std::uint64_t> finished_at{kNotFinished};
        alignas(kApart) std::atomic<std::uint64_t> checked{0};
        std::atomic<bool> ready{false};
        std::atomic<bool> stopped{false};
    };

    // What each end knows of the other's count, kept apart so that two
    // threads' ends do not share a line either.
    struct End {
        alignas(kApart) std::uint64_t next = 0;
        std::uint64_t other = 0;
    };

    unsigned char *slot(std::uint64_t number) const {
        return memory.data() + kApart * 4 + number % slots * stride;
    }

    std::size_t size;
    std::uint32_t slots;
    std::size_t stride;
    SharedMemory memory;
    Counts *counts;
    End sending;
    End receiving;
};
