#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "transport/Transport.h"

// The slots of the rings in shared memory (RingTransport, and CountedRing's
// SpinTransport and FutexTransport), laid out alike so that what differs
// between them is how the ends wait.

// The bytes a ring holds by default: a pipe's default capacity.
inline constexpr std::uint32_t kRingDefaultBytes = 64 * 1024;

// At least the buffer setting's bytes, and at least two slots, so that the
// sender can make one message while the receiver reads another.
inline std::uint32_t ring_slots(const TransportSettings &settings) {
    const std::uint64_t bytes =
        settings.buffer_bytes != 0 ? settings.buffer_bytes : kRingDefaultBytes;
    const std::uint64_t slots = (bytes + settings.message_size - 1) / settings.message_size;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(slots, 2));
}

// Each slot starts on a cache line of its own, so that the end making one
// message never takes the line of the one the other end reads.
inline std::size_t ring_stride(std::uint32_t message_size) {
    constexpr std::size_t kCacheLine = 64;
    return (std::size_t{message_size} + kCacheLine - 1) / kCacheLine * kCacheLine;
}
