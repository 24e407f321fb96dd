#pragma once

// How fast the memory between two CPUs carries data, and how fast one CPU
// makes and checks it: messages of the stream's own counter bytes, made and
// checked by the stream's kernels, through a SpinningRing, every byte
// checked. A probe moves data rather than bouncing one cache line, since
// only data tells the states of a guest's link between two CPUs apart.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "wrappers/Moment.h"

class SpinningRing;

// Large enough that a message is the cost of its bytes, not of its turn.
inline constexpr std::size_t kProbeMessageBytes = std::size_t{1} << 20;

// A byte the check found wrong: where, and what it was against what it
// should have been.
struct WrongByte {
    std::uint64_t message;
    std::size_t offset;
    unsigned char value;
    unsigned char expected;
};

// Writes message `number`: counter bytes from the number's low byte, so
// that each message differs from the ones next to it.
void fill_probe_message(unsigned char *message, std::size_t size, std::uint64_t number);

// The first byte of `message` that is not what fill_probe_message wrote
// there as message `number`, if any; reads every byte where none is.
std::optional<WrongByte> check_probe_message(const unsigned char *message, std::size_t size,
                                             std::uint64_t number);

// The sending end: fills messages into `ring` until `milliseconds` have
// passed since `start` (at least one message), or until the receiver has
// stopped, and then finishes the ring.
void fill_messages(SpinningRing &ring, const Moment &start, double milliseconds);

// What the receiving end checked: the messages found right, the moment it
// was done, and the wrong byte that stopped it, if one did.
struct Checked {
    std::uint64_t messages;
    Moment end;
    std::optional<WrongByte> wrong;
};

// The receiving end: checks every message until the sender has finished,
// or stops the ring at the first wrong byte.
Checked check_messages(SpinningRing &ring);

// Ends the process, saying which byte of which message was wrong.
[[noreturn]] void wrong_byte_found(const WrongByte &wrong);

// MiB/s of this thread alone filling each message and then checking it,
// over `milliseconds`: the speed of one CPU and its own caches.
double probe_cpu(SpinningRing &ring, double milliseconds);
