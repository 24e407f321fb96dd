/*
 * Reads back what Histogram counted: the mean comes from the running sum and total, while
 * percentile walks the buckets upward and turns the one it stops in into a time through bucket,
 * which undoes index_of.
 */
#include "latency/Histogram.h"

double Histogram::mean() const {
    return total == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(total);
}

Histogram::Bucket Histogram::bucket(int index) const {
    const std::uint64_t count = counts[static_cast<unsigned>(index)];
    const std::uint64_t exact = std::uint64_t{2} << kSubBucketBits;
    if (static_cast<std::uint64_t>(index) < exact) {
        return {static_cast<std::uint64_t>(index), static_cast<std::uint64_t>(index) + 1, count};
    }
    // Index 300, for example: shift is 2 - 1 = 1 and top_bits is 300 - 128 = 172, so the bucket
    // holds [344, 346).
    const int shift = (index >> kSubBucketBits) - 1;
    const std::uint64_t top_bits = static_cast<std::uint64_t>(index - (shift << kSubBucketBits));
    return {top_bits << shift, (top_bits + 1) << shift, count};
}

std::uint64_t Histogram::percentile(std::uint64_t parts, std::uint64_t whole) const {
    if (total == 0) {
        return 0;
    }
    // No overflow: a round trip takes a microsecond or more, so a count
    // times `whole` would need centuries of run to reach 2^64.
    const std::uint64_t wanted = (total * parts + whole - 1) / whole;
    // At least 1, as a rank of 0 would stop at bucket 0 even where that is empty.
    const std::uint64_t rank = wanted < 1 ? 1 : wanted;
    std::uint64_t seen = 0;
    for (int index = 0; index < kBuckets; ++index) {
        seen += counts[static_cast<unsigned>(index)];
        if (seen >= rank) {
            const Bucket found = bucket(index);
            const std::uint64_t middle = found.low + (found.high - found.low) / 2;
            return middle < smallest ? smallest : middle > largest ? largest : middle;
        }
    }
    return largest;
}
