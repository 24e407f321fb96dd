#pragma once

#include <array>
#include <cstdint>

// Round-trip times in nanoseconds, counted into fixed buckets so that
// recording one costs a few instructions and never allocates: exact below
// 256 ns, and above that 128 equal buckets per power of two, so that a
// bucket is never wider than 1/128 of its lower bound and the middle of a
// bucket is within 0.4% of every time counted in it. Buckets reach 60 s; a
// longer time is counted in the last one, while the minimum, the maximum
// and the mean are kept exactly.
class Histogram {
public:
    static constexpr std::uint64_t kLargest = 60'000'000'000;  // 60 s
    static constexpr int kSubBucketBits = 7;

    static constexpr int index_of(std::uint64_t nanoseconds) {
        const std::uint64_t t = nanoseconds < kLargest ? nanoseconds : kLargest;
        if (t < (std::uint64_t{2} << kSubBucketBits)) {
            return static_cast<int>(t);
        }
        // In [2^e, 2^(e+1)) the buckets are 2^(e-7) wide: the top 8 bits of
        // the time pick one of 128, after e-7 octaves of 128 below them.
        const int shift = 63 - __builtin_clzll(t) - kSubBucketBits;
        return (shift << kSubBucketBits) + static_cast<int>(t >> shift);
    }

    void record(std::uint64_t nanoseconds) {
        ++counts[static_cast<unsigned>(index_of(nanoseconds))];
        ++total;
        sum += nanoseconds;
        if (nanoseconds < smallest) {
            smallest = nanoseconds;
        }
        if (nanoseconds > largest) {
            largest = nanoseconds;
        }
    }

    std::uint64_t count() const { return total; }
    std::uint64_t min() const { return total == 0 ? 0 : smallest; }
    std::uint64_t max() const { return largest; }
    double mean() const;

    // The time at rank ceil(count × parts / whole) of the sorted times (the
    // nearest-rank percentile: 999 and 1000 for p99.9), as the middle of its
    // bucket, kept within [min, max] so that the figures never cross; 0 when
    // nothing is counted. Integers, so that 99 of 100 times is rank 99, not
    // the 100 that 0.99 × 100 rounds up to in floating point.
    std::uint64_t percentile(std::uint64_t parts, std::uint64_t whole) const;

    struct Bucket {
        std::uint64_t low, high;  // the times counted here: low <= t < high
        std::uint64_t count;
    };
    static constexpr int kBuckets = 3808;
    Bucket bucket(int index) const;

private:
    std::array<std::uint64_t, kBuckets> counts{};
    std::uint64_t total = 0;
    std::uint64_t sum = 0;
    std::uint64_t smallest = UINT64_MAX;
    std::uint64_t largest = 0;
};

static_assert(Histogram::index_of(Histogram::kLargest) == Histogram::kBuckets - 1);
