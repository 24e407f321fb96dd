/*
 * Writes a counting byte pattern into a message and counts the '*' bytes in one. Each of the two
 * public functions picks an AVX2 kernel or a plain byte loop by a flag read from the processor.
 * The kernels take the message in 128-byte steps and leave the rest to the same plain loops, so
 * both ways give the same result. Other processors get the plain loops alone.
 */
#include "reference/SameWork.h"

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// A byte's value depends only on its offset in the message, so the loop can start at any `from`
// and still match what was written before it. The cast keeps the low eight bits: with first 250,
// offset 6 gets 0.
void write_counter_bytes_plain(unsigned char *message, std::size_t from, std::size_t size,
                               unsigned char first) {
    for (std::size_t i = from; i < size; ++i) {
        message[i] = static_cast<unsigned char>(first + i);
    }
}

std::uint64_t count_star_bytes_plain(const unsigned char *message, std::size_t from,
                                     std::size_t size) {
    std::uint64_t stars = 0;
    for (std::size_t i = from; i < size; ++i) {
        stars += message[i] == '*' ? 1 : 0;
    }
    return stars;
}

#if defined(__x86_64__)

// Without this check, a processor lacking AVX2 would stop on an illegal instruction in the kernels
// below.
const bool kAvx2 = __builtin_cpu_supports("avx2");

// Four aligned 32-byte stores per step; byte lanes wrap at 256 as the
// counter does, so one add per store moves the pattern on.
__attribute__((target("avx2"))) void write_counter_bytes_avx2(unsigned char *message,
                                                              std::size_t size,
                                                              unsigned char first) {
    const __m256i lanes =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    __m256i pattern = _mm256_add_epi8(lanes, _mm256_set1_epi8(static_cast<char>(first)));
    const __m256i plus32 = _mm256_set1_epi8(32);
    const __m256i plus64 = _mm256_set1_epi8(64);
    const __m256i plus96 = _mm256_set1_epi8(96);
    const __m256i plus128 = _mm256_set1_epi8(static_cast<char>(128));
    std::size_t i = 0;
    // The aligned stores fault unless the message starts on a 32-byte boundary; steps of 128 keep
    // every later store on one.
    for (; i + 128 <= size; i += 128) {
        auto *at = reinterpret_cast<__m256i *>(message + i);
        _mm256_store_si256(at, pattern);
        _mm256_store_si256(at + 1, _mm256_add_epi8(pattern, plus32));
        _mm256_store_si256(at + 2, _mm256_add_epi8(pattern, plus64));
        _mm256_store_si256(at + 3, _mm256_add_epi8(pattern, plus96));
        pattern = _mm256_add_epi8(pattern, plus128);
    }
    // Passes the original `first`, since the plain loop adds the offset itself. For 300 bytes, two
    // steps write 256 and this writes the last 44.
    write_counter_bytes_plain(message, i, size, first);
}

// A match compares as -1, so subtracting it counts it in a byte lane; every
// 255 steps at most, before a lane could overflow, the lanes are summed into
// 64-bit ones with SAD against zero.
__attribute__((target("avx2"))) std::uint64_t count_star_bytes_avx2(const unsigned char *message,
                                                                    std::size_t size) {
    const __m256i star = _mm256_set1_epi8('*');
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums = zero;
    std::size_t i = 0;
    while (i + 128 <= size) {
        // Whole steps left, capped at 255. For 40000 bytes the rounds take 255 and then 57 steps,
        // leaving 64 bytes for the plain loop.
        const std::size_t steps = (size - i) / 128 < 255 ? (size - i) / 128 : 255;
        const std::size_t end = i + steps * 128;
        __m256i counts0 = zero, counts1 = zero, counts2 = zero, counts3 = zero;
        for (; i < end; i += 128) {
            const auto *at = reinterpret_cast<const __m256i *>(message + i);
            counts0 = _mm256_sub_epi8(counts0, _mm256_cmpeq_epi8(_mm256_load_si256(at), star));
            counts1 = _mm256_sub_epi8(counts1, _mm256_cmpeq_epi8(_mm256_load_si256(at + 1), star));
            counts2 = _mm256_sub_epi8(counts2, _mm256_cmpeq_epi8(_mm256_load_si256(at + 2), star));
            counts3 = _mm256_sub_epi8(counts3, _mm256_cmpeq_epi8(_mm256_load_si256(at + 3), star));
        }
        // SAD adds each group of eight byte lanes into one 64-bit lane, at most 8 * 255 = 2040 per
        // round.
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(counts0, zero));
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(counts1, zero));
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(counts2, zero));
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(counts3, zero));
    }
    const std::uint64_t vectors = static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
                                  static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
                                  static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
                                  static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
    // Under 128 bytes no step runs, the vector sum is zero and the plain loop counts everything.
    return vectors + count_star_bytes_plain(message, i, size);
}

#endif

}  // namespace

void write_counter_bytes(unsigned char *message, std::size_t size, unsigned char first) {
#if defined(__x86_64__)
    if (kAvx2) {
        write_counter_bytes_avx2(message, size, first);
        return;
    }
#endif
    write_counter_bytes_plain(message, 0, size, first);
}

std::uint64_t count_star_bytes(const unsigned char *message, std::size_t size) {
#if defined(__x86_64__)
    if (kAvx2) {
        return count_star_bytes_avx2(message, size);
    }
#endif
    return count_star_bytes_plain(message, 0, size);
}
