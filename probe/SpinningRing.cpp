/*
 * Carries messages from a sender that claims, fills and sends to a receiver that receives, checks
 * and releases. Sending and releasing each publish a count that the other end polls. Each end
 * keeps a private copy of the other's count and loads the shared one again only when that copy
 * shows no room or no message.
 */
#include "probe/SpinningRing.h"

#include <new>
#include <unistd.h>

#include "wrappers/Failure.h"

namespace {

// Tells the CPU that this is a wait: the spinning end then takes less from
// a sibling hyperthread and leaves the loop without a mispredicted branch.
inline void pause_while_waiting() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

std::size_t page_rounded(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 4097 becomes 8192 and 4096 stays as it is.
    return (bytes + page - 1) / page * page;
}

}  // namespace

SpinningRing::SpinningRing(std::size_t message_size, std::uint32_t slots)
    : size(message_size), slots(slots), stride(page_rounded(message_size)),
      memory(page_rounded(kApart * 4) + slots * stride), counts(new (memory.data()) Counts()) {
    static_assert(sizeof(Counts) <= kApart * 4);
    if (message_size == 0 || slots == 0) {
        fatal("SpinningRing::SpinningRing: a ring of %u slots of %zu bytes holds nothing", slots,
              message_size);
    }
}

void SpinningRing::start() {
    // `filled` and `checked` are left alone, as message numbers carry on from one run to the next.
    counts->finished_at.store(kNotFinished, std::memory_order_relaxed);
    counts->stopped.store(false, std::memory_order_relaxed);
    counts->ready.store(false, std::memory_order_release);
}

void SpinningRing::announce() { counts->ready.store(true, std::memory_order_release); }

const unsigned char *SpinningRing::receive() {
    while (receiving.next == receiving.other) {
        receiving.other = counts->filled.load(std::memory_order_acquire);
        if (receiving.next != receiving.other) {
            break;
        }
        // The last count, stored once the sender is done.
        if (counts->finished_at.load(std::memory_order_acquire) == receiving.next) {
            // A message sent between the two loads is not lost: with next at 5, finished_at would
            // then be at least 6, and the loop goes round to take it.
            return nullptr;
        }
        pause_while_waiting();
    }
    return slot(receiving.next);
}

void SpinningRing::release() {
    ++receiving.next;
    counts->checked.store(receiving.next, std::memory_order_release);
}

void SpinningRing::stop() { counts->stopped.store(true, std::memory_order_release); }

void SpinningRing::await_receiver() const {
    while (!counts->ready.load(std::memory_order_acquire)) {
        pause_while_waiting();
    }
}

unsigned char *SpinningRing::claim() {
    // With two slots, next 5 and other 3 mean full: message 5 would land in slot 1, where 3 is not
    // yet released.
    while (sending.next - sending.other == slots) {
        sending.other = counts->checked.load(std::memory_order_acquire);
        if (sending.next - sending.other != slots) {
            break;
        }
        if (counts->stopped.load(std::memory_order_acquire)) {
            return nullptr;
        }
        pause_while_waiting();
    }
    return slot(sending.next);
}

void SpinningRing::send() {
    ++sending.next;
    // Release order makes the message's bytes visible to a receiver that sees the new count.
    counts->filled.store(sending.next, std::memory_order_release);
}

void SpinningRing::finish() { counts->finished_at.store(sending.next, std::memory_order_release); }
