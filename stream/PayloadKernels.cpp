#include "stream/PayloadKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Both kernels run once per message in the timed loop, on the two sides of
// the pipe, so they are written to go at the speed of the memory: whole
// vectors of bytes, in GCC/Clang vector extensions, which every target
// supports. They are templates over the vector width because GCC lowers a
// vector compare wider than the target's registers to one compare per byte:
// each width is only used where the target has registers that wide.
namespace {

template <std::size_t width>
struct Vectors {
    typedef unsigned char Bytes __attribute__((vector_size(width)));
    // Lane numbers are compared as signed bytes, which SSE2 can do directly.
    typedef signed char Lanes __attribute__((vector_size(width)));
    typedef std::uint16_t Words __attribute__((vector_size(width)));
    typedef std::uint32_t Doubles __attribute__((vector_size(width)));
    typedef std::uint64_t Quads __attribute__((vector_size(width)));
    // The message has no particular alignment and may hold anything, so its
    // bytes are seen through a type that may alias them at any address.
    typedef unsigned char AnyBytes __attribute__((vector_size(width), aligned(1), may_alias));
    typedef signed char AnyLanes __attribute__((vector_size(width), aligned(1), may_alias));
};

// A numbered message's number: its first 8 bytes, as memcpy lays them.
constexpr std::size_t kNumberBytes = 8;

alignas(32) constexpr signed char kLaneNumbers[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                      11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                      22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Everything below is inlined into the entry points at the end, which are
// compiled for their own target; vectors are passed by pointer or reference
// only, as their ABI by value depends on the target.
#define PELKIN_INLINE [[gnu::always_inline]] inline

template <std::size_t width>
PELKIN_INLINE typename Vectors<width>::AnyBytes *vector_at(unsigned char *at) {
    return reinterpret_cast<typename Vectors<width>::AnyBytes *>(at);
}

template <std::size_t width>
PELKIN_INLINE const typename Vectors<width>::AnyBytes *vector_at(const unsigned char *at) {
    return reinterpret_cast<const typename Vectors<width>::AnyBytes *>(at);
}

template <std::size_t width>
PELKIN_INLINE const typename Vectors<width>::AnyLanes &lane_numbers() {
    return *reinterpret_cast<const typename Vectors<width>::AnyLanes *>(kLaneNumbers);
}

// Bytes from `at` up to the next multiple of the vector width. Vector
// accesses that straddle two cache lines cost about twice as much. The
// programs' message buffers start on a page boundary, where this is 0, but
// the kernels take a message at any address, as the tests give them.
template <std::size_t width>
PELKIN_INLINE std::size_t to_alignment(const unsigned char *at) {
    return (width - reinterpret_cast<std::uintptr_t>(at) % width) % width;
}

// The counter's bytes from offset i, an aligned one, to the end; `start`
// holds those of the vector at i.
template <std::size_t width>
PELKIN_INLINE void fill_counter_from(unsigned char *message, std::size_t i, std::size_t size,
                                     unsigned char first,
                                     const typename Vectors<width>::Bytes &start) {
    using Bytes = typename Vectors<width>::Bytes;
    Bytes pattern = start;
    const Bytes numbers = reinterpret_cast<Bytes>(lane_numbers<width>());
    // Byte lanes wrap at 256 exactly as the counter does, so one vector add
    // per store carries the pattern on.
    for (; i + 4 * width <= size; i += 4 * width) {
        *vector_at<width>(message + i) = pattern;
        *vector_at<width>(message + i + width) = pattern + width;
        *vector_at<width>(message + i + 2 * width) = pattern + 2 * width;
        *vector_at<width>(message + i + 3 * width) = pattern + 3 * width;
        pattern += 4 * width;
    }
    for (; i + width <= size; i += width) {
        *vector_at<width>(message + i) = pattern;
        pattern += width;
    }
    if (i < size) {
        const std::size_t last = size - width;
        *vector_at<width>(message + last) = numbers + static_cast<unsigned char>(first + last);
    }
}

template <std::size_t width>
PELKIN_INLINE void fill_counter_with(unsigned char *message, std::size_t size,
                                     unsigned char first) {
    using Bytes = typename Vectors<width>::Bytes;
    if (size < width) {
        for (std::size_t i = 0; i < size; ++i) {
            message[i] = static_cast<unsigned char>(first + i);
        }
        return;
    }
    const Bytes numbers = reinterpret_cast<Bytes>(lane_numbers<width>());
    // Every byte's value follows from its offset alone, so the first and the
    // last vector may overlap the aligned ones in between: no byte loops.
    *vector_at<width>(message) = numbers + first;
    const std::size_t i = to_alignment<width>(message);
    fill_counter_from<width>(message, i, size, first,
                             numbers + static_cast<unsigned char>(first + i));
}

// The first vector of a numbered message: the counter's, its first 8 bytes
// the number's.
template <std::size_t width>
PELKIN_INLINE void numbered_head(typename Vectors<width>::Bytes &head, unsigned char first,
                                 std::uint64_t number) {
    using Bytes = typename Vectors<width>::Bytes;
    using Quads = typename Vectors<width>::Quads;
    Quads quads = reinterpret_cast<Quads>(reinterpret_cast<Bytes>(lane_numbers<width>()) + first);
    quads[0] = number;
    head = reinterpret_cast<Bytes>(quads);
}

// Where the number goes into the first vector: a message of a few vectors
// that starts on a vector boundary, so that the first store is also the
// first aligned one, and no later store reaches back over the number (the
// last, overlapping one starts at size - width). In a longer message the
// store it saves is nothing, and the fill's rounds of four vectors stay on
// whole cache lines only when they start at the message's start.
template <std::size_t width>
PELKIN_INLINE bool numbered_in_place(const unsigned char *message, std::size_t size) {
    return size >= width && size <= 4 * width && to_alignment<width>(message) == 0 &&
           (size % width == 0 || size >= width + kNumberBytes);
}

// A small message is a few stores, and each one that waits for its cache
// line to come from the reader's CPU holds back every store after it; so
// where it can, the number goes into the first vector rather than over it.
template <std::size_t width>
PELKIN_INLINE void fill_numbered_with(unsigned char *message, std::size_t size, unsigned char first,
                                      std::uint64_t number) {
    if (!numbered_in_place<width>(message, size)) {
        fill_counter_with<width>(message, size, first);
        std::memcpy(message, &number, kNumberBytes);
        return;
    }
    typename Vectors<width>::Bytes head;
    numbered_head<width>(head, first, number);
    *vector_at<width>(message) = head;
    fill_counter_from<width>(
        message, width, size, first,
        reinterpret_cast<typename Vectors<width>::Bytes>(lane_numbers<width>()) +
            static_cast<unsigned char>(first + width));
}

// Adds neighbouring lanes of `counts` pairwise into the lanes, twice as
// wide, of `sums`: bytes into 16-bit lanes, or those into 32-bit lanes.
template <typename Wide, typename Narrow>
PELKIN_INLINE void add_pairs(Wide &sums, const Narrow &counts) {
    constexpr unsigned kNarrowBits = 8 * sizeof counts[0];
    const Wide wide = reinterpret_cast<Wide>(counts);
    sums += (wide & ((1U << kNarrowBits) - 1)) + (wide >> kNarrowBits);
}

template <std::size_t width>
PELKIN_INLINE std::uint32_t count_bytes_with(const unsigned char *message, std::size_t size,
                                             unsigned char byte) {
    using Bytes = typename Vectors<width>::Bytes;
    using Lanes = typename Vectors<width>::Lanes;
    using Words = typename Vectors<width>::Words;
    using Doubles = typename Vectors<width>::Doubles;
    if (size < width) {
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < size; ++i) {
            count += message[i] == byte ? 1U : 0U;
        }
        return count;
    }
    const Bytes wanted = Bytes{} + byte;
    const Lanes numbers = lane_numbers<width>();
    // A match compares as all ones, -1, so subtracting it counts it.
    //
    // The bytes before the first aligned vector are counted on their own,
    // so that the loops below read aligned vectors only.
    std::size_t i = to_alignment<width>(message);
    Bytes counts{};
    counts -= reinterpret_cast<Bytes>(*vector_at<width>(message) == wanted) &
              reinterpret_cast<Bytes>(numbers < static_cast<signed char>(i));
    // Byte lanes keep the inner loop at one compare and one subtract per
    // vector. They would overflow after 255 matches, so every 255 rounds at
    // most they are added into 32-bit lanes, which cannot overflow for any
    // message up to 4 GiB.
    Doubles total{};
    constexpr std::size_t kRound = 4 * width;
    constexpr std::size_t kBlock = 255 * kRound;
    while (i + kRound <= size) {
        const std::size_t rounds_end = i + std::min(size - i, kBlock) / kRound * kRound;
        Bytes counts0{};
        Bytes counts1{};
        Bytes counts2{};
        Bytes counts3{};
        for (; i < rounds_end; i += kRound) {
            counts0 -= reinterpret_cast<Bytes>(*vector_at<width>(message + i) == wanted);
            counts1 -= reinterpret_cast<Bytes>(*vector_at<width>(message + i + width) == wanted);
            counts2 -=
                reinterpret_cast<Bytes>(*vector_at<width>(message + i + 2 * width) == wanted);
            counts3 -=
                reinterpret_cast<Bytes>(*vector_at<width>(message + i + 3 * width) == wanted);
        }
        // Each pair adds up to at most 2 * 255, so four of them fit in 16 bits.
        Words sums{};
        add_pairs(sums, counts0);
        add_pairs(sums, counts1);
        add_pairs(sums, counts2);
        add_pairs(sums, counts3);
        add_pairs(total, sums);
    }
    for (; i + width <= size; i += width) {
        counts -= reinterpret_cast<Bytes>(*vector_at<width>(message + i) == wanted);
    }
    // The last vector ends at the message's end and overlaps bytes already
    // counted; those lanes are masked out.
    if (i < size) {
        const std::size_t fresh = size - i;
        counts -= reinterpret_cast<Bytes>(*vector_at<width>(message + size - width) == wanted) &
                  reinterpret_cast<Bytes>(numbers >= static_cast<signed char>(width - fresh));
    }
    Words sums{};
    add_pairs(sums, counts);
    add_pairs(total, sums);
    std::uint32_t count = 0;
    for (std::size_t lane = 0; lane < width / 4; ++lane) {
        count += total[lane];
    }
    return count;
}

// The offset of the first of `length` bytes from `from` that is not the
// counter, or `end` when all are.
PELKIN_INLINE std::size_t first_wrong_byte(const unsigned char *message, std::size_t from,
                                           std::size_t length, std::size_t end,
                                           unsigned char first) {
    for (std::size_t i = from; i < from + length; ++i) {
        if (message[i] != static_cast<unsigned char>(first + i)) {
            return i;
        }
    }
    return end;
}

// True when any lane of `bytes` is not zero. Taken at any alignment: the
// difference of a vector read from the message has the type it was read
// through, which is not aligned.
template <std::size_t width>
PELKIN_INLINE bool any_set(const typename Vectors<width>::AnyBytes &bytes) {
    using Quads = typename Vectors<width>::Quads;
    const Quads quads = reinterpret_cast<Quads>(bytes);
    std::uint64_t any = 0;
    for (std::size_t lane = 0; lane < width / 8; ++lane) {
        any |= quads[lane];
    }
    return any != 0;
}

// The offset of the first wrong byte from offset i, an aligned one, to the
// end, or size; `start` holds the counter's bytes of the vector at i.
template <std::size_t width>
PELKIN_INLINE std::size_t find_wrong_counter_byte_from(
    const unsigned char *message, std::size_t i, std::size_t size, unsigned char first,
    const typename Vectors<width>::Bytes &start) {
    using Bytes = typename Vectors<width>::Bytes;
    Bytes pattern = start;
    const Bytes numbers = reinterpret_cast<Bytes>(lane_numbers<width>());
    // The differences of a few rounds are gathered before they are looked
    // at, which costs more than the compares do.
    constexpr std::size_t kRound = 4 * width;
    constexpr std::size_t kBlock = 8 * kRound;
    while (i + kRound <= size) {
        const std::size_t block_end = i + std::min(size - i, kBlock) / kRound * kRound;
        const std::size_t block_start = i;
        Bytes wrong{};
        for (; i < block_end; i += kRound) {
            wrong |= (*vector_at<width>(message + i) ^ pattern) |
                     (*vector_at<width>(message + i + width) ^ (pattern + width)) |
                     (*vector_at<width>(message + i + 2 * width) ^ (pattern + 2 * width)) |
                     (*vector_at<width>(message + i + 3 * width) ^ (pattern + 3 * width));
            pattern += kRound;
        }
        if (any_set<width>(wrong)) {
            return first_wrong_byte(message, block_start, block_end - block_start, size, first);
        }
    }
    for (; i + width <= size; i += width) {
        if (any_set<width>(*vector_at<width>(message + i) ^ pattern)) {
            return first_wrong_byte(message, i, width, size, first);
        }
        pattern += width;
    }
    if (i < size) {
        const std::size_t last = size - width;
        const Bytes expected = numbers + static_cast<unsigned char>(first + last);
        if (any_set<width>(*vector_at<width>(message + last) ^ expected)) {
            return first_wrong_byte(message, last, width, size, first);
        }
    }
    return size;
}

template <std::size_t width>
PELKIN_INLINE std::size_t find_wrong_counter_byte_with(const unsigned char *message,
                                                       std::size_t size, unsigned char first) {
    using Bytes = typename Vectors<width>::Bytes;
    if (size < width) {
        return first_wrong_byte(message, 0, size, size, first);
    }
    const Bytes numbers = reinterpret_cast<Bytes>(lane_numbers<width>());
    // As in the fill, the first and the last vector may overlap the aligned
    // ones in between. A wrong byte is rare, so the loop only learns that a
    // round holds one, and the bytes of that round are then looked at one by
    // one.
    if (any_set<width>(*vector_at<width>(message) ^ (numbers + first))) {
        return first_wrong_byte(message, 0, width, size, first);
    }
    const std::size_t i = to_alignment<width>(message);
    return find_wrong_counter_byte_from<width>(message, i, size, first,
                                               numbers + static_cast<unsigned char>(first + i));
}

// The first of the number's bytes that is not `number`'s, or kNumberBytes.
PELKIN_INLINE std::size_t first_wrong_number_byte(const unsigned char *message,
                                                  std::uint64_t number) {
    unsigned char bytes[kNumberBytes];
    std::memcpy(bytes, &number, kNumberBytes);
    for (std::size_t i = 0; i < kNumberBytes; ++i) {
        if (message[i] != bytes[i]) {
            return i;
        }
    }
    return kNumberBytes;
}

template <std::size_t width>
PELKIN_INLINE std::size_t find_wrong_numbered_byte_with(const unsigned char *message,
                                                        std::size_t size, unsigned char first,
                                                        std::uint64_t number) {
    using Bytes = typename Vectors<width>::Bytes;
    if (!numbered_in_place<width>(message, size)) {
        std::uint64_t held = 0;
        std::memcpy(&held, message, kNumberBytes);
        if (held != number) {
            return first_wrong_number_byte(message, number);
        }
        return kNumberBytes + find_wrong_counter_byte_with<width>(
                                  message + kNumberBytes, size - kNumberBytes,
                                  static_cast<unsigned char>(first + kNumberBytes));
    }
    // The number and the counter's first bytes in one compare, as they were
    // made in one store.
    Bytes head;
    numbered_head<width>(head, first, number);
    if (any_set<width>(*vector_at<width>(message) ^ head)) {
        const std::size_t wrong = first_wrong_number_byte(message, number);
        return wrong != kNumberBytes
                   ? wrong
                   : first_wrong_byte(message, kNumberBytes, width - kNumberBytes, size, first);
    }
    return find_wrong_counter_byte_from<width>(message, width, size, first,
                                               reinterpret_cast<Bytes>(lane_numbers<width>()) +
                                                   static_cast<unsigned char>(first + width));
}

// One version per target. The baseline x86-64 build assumes SSE2 and its
// 16-byte vectors only; an AVX2 version with 32-byte vectors is picked at
// load time where the processor has it. The dispatch stays inside this file,
// behind plain entry points, so that no caller can bind to one version.
#if defined(__x86_64__) && defined(__GNUC__)

// Clang takes the AVX2 versions, which are only called through the
// dispatcher it generates, for unused functions.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#endif

__attribute__((target("avx2"))) void fill_counter_for_target(unsigned char *message,
                                                             std::size_t size,
                                                             unsigned char first) {
    fill_counter_with<32>(message, size, first);
}

__attribute__((target("avx2"))) std::uint32_t count_bytes_for_target(const unsigned char *message,
                                                                     std::size_t size,
                                                                     unsigned char byte) {
    return count_bytes_with<32>(message, size, byte);
}

__attribute__((target("avx2"))) std::size_t find_wrong_counter_byte_for_target(
    const unsigned char *message, std::size_t size, unsigned char first) {
    return find_wrong_counter_byte_with<32>(message, size, first);
}

__attribute__((target("avx2"))) void fill_numbered_for_target(unsigned char *message,
                                                              std::size_t size, unsigned char first,
                                                              std::uint64_t number) {
    fill_numbered_with<32>(message, size, first, number);
}

__attribute__((target("avx2"))) std::size_t find_wrong_numbered_byte_for_target(
    const unsigned char *message, std::size_t size, unsigned char first, std::uint64_t number) {
    return find_wrong_numbered_byte_with<32>(message, size, first, number);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#define PELKIN_BASELINE __attribute__((target("default")))
#else
#define PELKIN_BASELINE
#endif

PELKIN_BASELINE void fill_counter_for_target(unsigned char *message, std::size_t size,
                                             unsigned char first) {
    fill_counter_with<16>(message, size, first);
}

PELKIN_BASELINE std::uint32_t count_bytes_for_target(const unsigned char *message, std::size_t size,
                                                     unsigned char byte) {
    return count_bytes_with<16>(message, size, byte);
}

PELKIN_BASELINE std::size_t find_wrong_counter_byte_for_target(const unsigned char *message,
                                                               std::size_t size,
                                                               unsigned char first) {
    return find_wrong_counter_byte_with<16>(message, size, first);
}

PELKIN_BASELINE void fill_numbered_for_target(unsigned char *message, std::size_t size,
                                              unsigned char first, std::uint64_t number) {
    fill_numbered_with<16>(message, size, first, number);
}

PELKIN_BASELINE std::size_t find_wrong_numbered_byte_for_target(const unsigned char *message,
                                                                std::size_t size,
                                                                unsigned char first,
                                                                std::uint64_t number) {
    return find_wrong_numbered_byte_with<16>(message, size, first, number);
}

}  // namespace

void fill_counter(unsigned char *message, std::size_t size, unsigned char first) {
    fill_counter_for_target(message, size, first);
}

std::uint32_t count_bytes(const unsigned char *message, std::size_t size, unsigned char byte) {
    return count_bytes_for_target(message, size, byte);
}

std::size_t find_wrong_counter_byte(const unsigned char *message, std::size_t size,
                                    unsigned char first) {
    return find_wrong_counter_byte_for_target(message, size, first);
}

void fill_numbered(unsigned char *message, std::size_t size, unsigned char first,
                   std::uint64_t number) {
    fill_numbered_for_target(message, size, first, number);
}

std::size_t find_wrong_numbered_byte(const unsigned char *message, std::size_t size,
                                     unsigned char first, std::uint64_t number) {
    return find_wrong_numbered_byte_for_target(message, size, first, number);
}
