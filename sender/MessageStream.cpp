#include "sender/MessageStream.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

std::uint32_t parse_message_size(const char *text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) {
        value = INT32_MAX;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
    }
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

// Both kernels below run once per message in the timed loop, on the two
// sides of the pipe, so they are written to go at the speed of the memory:
// whole vectors of bytes, in GCC/Clang vector extensions, which every target
// supports (two 16-byte halves where 32-byte vectors are missing). On x86-64
// each also gets an AVX2 clone, chosen at load time, since the baseline
// build may assume no more than SSE2.
namespace {

#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define PELKIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef PELKIN_VECTOR_CLONES
#define PELKIN_VECTOR_CLONES
#endif

// The helpers that take or return vectors are always inlined, so no call
// ever passes one by value and the warning about the vector ABI is moot.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

constexpr std::size_t kLanes = 32;
using Bytes = unsigned char __attribute__((vector_size(kLanes)));
using Words = std::uint16_t __attribute__((vector_size(kLanes)));
using Doubles = std::uint32_t __attribute__((vector_size(kLanes)));

constexpr Bytes kLaneIndex = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                              11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                              22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// memcpy rather than a cast: the message has no particular alignment, and
// this compiles to one unaligned load or store.
inline __attribute__((always_inline)) Bytes load(const unsigned char *from) {
    Bytes bytes;
    std::memcpy(&bytes, from, sizeof bytes);
    return bytes;
}

inline __attribute__((always_inline)) void store(unsigned char *to, Bytes bytes) {
    std::memcpy(to, &bytes, sizeof bytes);
}

// Bytes from `at` up to the next multiple of the vector size. Vector
// accesses that straddle two cache lines cost about twice as much, and the
// buffers come from malloc, which aligns them to 16 bytes only.
inline std::size_t to_alignment(const unsigned char *at) {
    return (kLanes - reinterpret_cast<std::uintptr_t>(at) % kLanes) % kLanes;
}

PELKIN_VECTOR_CLONES
void fill_counter(unsigned char *message, std::size_t size, unsigned char first) {
    if (size < kLanes) {
        for (std::size_t i = 0; i < size; ++i) {
            message[i] = static_cast<unsigned char>(first + i);
        }
        return;
    }
    // Every byte's value follows from its offset alone, so the first and the
    // last vector may overlap the aligned ones in between: no byte loops.
    store(message, kLaneIndex + first);
    std::size_t i = to_alignment(message);
    // Byte lanes wrap at 256 exactly as the counter does, so one vector add
    // per store carries the pattern on.
    Bytes pattern = kLaneIndex + static_cast<unsigned char>(first + i);
    for (; i + 4 * kLanes <= size; i += 4 * kLanes) {
        store(message + i, pattern);
        store(message + i + kLanes, pattern + kLanes);
        store(message + i + 2 * kLanes, pattern + 2 * kLanes);
        store(message + i + 3 * kLanes, pattern + 3 * kLanes);
        pattern += 4 * kLanes;
    }
    for (; i + kLanes <= size; i += kLanes) {
        store(message + i, pattern);
        pattern += kLanes;
    }
    if (i < size) {
        const std::size_t last = size - kLanes;
        store(message + last, kLaneIndex + static_cast<unsigned char>(first + last));
    }
}

}  // namespace

void DataMessages::fill(unsigned char *message) {
    if (size == 1) {
        // A one-byte message holding '*' would read as the terminator, so at
        // this size alone the counter steps over that value.
        message[0] = next;
        next = static_cast<unsigned char>(next + 1);
        if (next == kTerminatorByte) {
            next = static_cast<unsigned char>(next + 1);
        }
        return;
    }
    fill_counter(message, size, next);
    next = static_cast<unsigned char>(next + size);
}

void fill_terminator(unsigned char *message, std::uint32_t size) {
    std::memset(message, kTerminatorByte, size);
}

namespace {

// Adds the byte lanes of `counts` pairwise into 16-bit lanes.
inline __attribute__((always_inline)) Words pair_sums(Bytes counts) {
    const Words words = reinterpret_cast<Words>(counts);
    return (words & 0xFF) + (words >> 8);
}

// Adds 16-bit lanes pairwise into 32-bit lanes.
inline __attribute__((always_inline)) Doubles pair_sums(Words counts) {
    const Doubles doubles = reinterpret_cast<Doubles>(counts);
    return (doubles & 0xFFFF) + (doubles >> 16);
}

PELKIN_VECTOR_CLONES
std::uint32_t count_bytes(const unsigned char *message, std::size_t size, unsigned char byte) {
    if (size < kLanes) {
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < size; ++i) {
            count += message[i] == byte ? 1U : 0U;
        }
        return count;
    }
    const Bytes wanted = Bytes{} + byte;
    // A match compares as all ones, -1, so subtracting it counts it.
    //
    // The bytes before the first aligned vector are counted on their own,
    // so that the loops below read aligned vectors only.
    std::size_t i = to_alignment(message);
    Bytes counts{};
    counts -= reinterpret_cast<Bytes>(load(message) == wanted) &
              reinterpret_cast<Bytes>(kLaneIndex < static_cast<unsigned char>(i));
    // Byte lanes keep the inner loop at one compare and one subtract per
    // vector. They would overflow after 255 matches, so every 255 rounds at
    // most they are added into 32-bit lanes, which cannot overflow for any
    // message up to 4 GiB.
    Doubles total{};
    constexpr std::size_t kRound = 4 * kLanes;
    constexpr std::size_t kBlock = 255 * kRound;
    while (i + kRound <= size) {
        const std::size_t rounds_end = i + std::min(size - i, kBlock) / kRound * kRound;
        Bytes counts0{};
        Bytes counts1{};
        Bytes counts2{};
        Bytes counts3{};
        for (; i < rounds_end; i += kRound) {
            counts0 -= reinterpret_cast<Bytes>(load(message + i) == wanted);
            counts1 -= reinterpret_cast<Bytes>(load(message + i + kLanes) == wanted);
            counts2 -= reinterpret_cast<Bytes>(load(message + i + 2 * kLanes) == wanted);
            counts3 -= reinterpret_cast<Bytes>(load(message + i + 3 * kLanes) == wanted);
        }
        // Each 16-bit sum is at most 2 * 255, so four of them fit.
        total += pair_sums(pair_sums(counts0) + pair_sums(counts1) + pair_sums(counts2) +
                           pair_sums(counts3));
    }
    for (; i + kLanes <= size; i += kLanes) {
        counts -= reinterpret_cast<Bytes>(load(message + i) == wanted);
    }
    // The last vector ends at the message's end and overlaps bytes already
    // counted; those lanes are masked out.
    if (i < size) {
        const std::size_t fresh = size - i;
        const Bytes matches = reinterpret_cast<Bytes>(load(message + size - kLanes) == wanted);
        const Bytes is_fresh =
            reinterpret_cast<Bytes>(kLaneIndex >= static_cast<unsigned char>(kLanes - fresh));
        counts -= matches & is_fresh;
    }
    total += pair_sums(pair_sums(counts));
    std::uint32_t count = 0;
    for (std::size_t lane = 0; lane < kLanes / 4; ++lane) {
        count += total[lane];
    }
    return count;
}

}  // namespace

std::uint32_t count_terminator_bytes(const unsigned char *message, std::uint32_t size) {
    return count_bytes(message, size, kTerminatorByte);
}
