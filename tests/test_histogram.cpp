/*
 * Records known times into a Histogram and holds its figures to those worked out from the plain
 * list of the same times. Small generators build the lists, and each gives the same times on every
 * run. The tests then go on to the bucket boundaries, a time past the largest one, the empty
 * histogram and the text drawing. Each test makes histograms of its own, so none depends on
 * another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "latency/Histogram.h"
#include "latency/LatencyReport.h"

namespace {

using Times = std::vector<std::uint64_t>;

// A fixed pseudo-random sequence, so that a failure can be run again.
class Sequence {
public:
    // A linear congruential step that relies on unsigned wrap-around at 2^64. The shift drops the
    // low 33 bits, which repeat soonest, and leaves 31 bits: 0 to 2^31 - 1.
    std::uint64_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    }
    // At least 0 and below 1, as next() stays below the 2^31 it is divided by.
    double unit() { return static_cast<double>(next()) / static_cast<double>(1ULL << 31); }

private:
    std::uint64_t state = 12345;
};

Times repeated(std::uint64_t value, int count) { return Times(static_cast<size_t>(count), value); }

Times counting(std::uint64_t from, std::uint64_t to) {
    Times times;
    for (std::uint64_t t = from; t <= to; ++t) {
        times.push_back(t);
    }
    return times;
}

// high itself is left out and must be above low: equal ends would take a remainder by zero.
Times uniform(std::uint64_t low, std::uint64_t high, int count) {
    Sequence random;
    Times times;
    for (int i = 0; i < count; ++i) {
        times.push_back(low + random.next() % (high - low));
    }
    return times;
}

// Round trips as they look: a body near 10 µs and a long tail to 50 ms.
Times tailed(int count) {
    Sequence random;
    Times times;
    for (int i = 0; i < count; ++i) {
        const double u = random.unit();
        // A u of 0 gives 10,000 ns. The factor keeps the divisor above 0.00002, so the largest
        // time stays near 50,009,000 ns; without it a u close to 1 could give minutes.
        times.push_back(static_cast<std::uint64_t>(9000.0 + 1000.0 / (1.0 - u * 0.99998)));
    }
    return times;
}

// Of 10,000 times 9,900 are fast and 100 slow, so rank 99/100 is the last fast one and 999/1000 is
// already slow.
Times bimodal(int count) {
    Times times = repeated(7400, count - count / 100);
    const Times slow = repeated(5'000'000, count / 100);
    times.insert(times.end(), slow.begin(), slow.end());
    return times;
}

// A percentile as a fraction of whole numbers, so that its place in the list is found without
// rounding doubles; p99.9 is 999/1000.
struct Rank {
    std::uint64_t parts, whole;
};
// In rising order, which the comparison with the previous percentile needs.
const Rank kRanks[] = {{1, 1000}, {1, 100},    {50, 100},     {90, 100},
                       {99, 100}, {999, 1000}, {9999, 10000}, {1, 1}};

TEST(Histogram, PercentilesMatchASortedListWithinOnePercent) {
    const struct {
        const char *name;
        Times times;
    } cases[] = {
        {"one time", {15'800}},
        {"constant", repeated(7'400, 1000)},
        {"every time below 300 ns", counting(0, 300)},
        {"uniform 1 µs to 100 µs", uniform(1'000, 100'000, 20'000)},
        {"long tail", tailed(50'000)},
        {"bimodal", bimodal(10'000)},
        {"1 ns to 60 s", {1, 2, 1'000, 1'000'000, 1'000'000'000, 59'999'999'999, 60'000'000'000}},
        {"99 of 100 at the rank's edge",
         [] {
             // Rank 99/100 must give the 99th time, 1,000, and 999/1000 the 100th, 2,000,000; a
             // place off by one shows at once.
             Times t = repeated(1'000, 99);
             t.push_back(2'000'000);
             return t;
         }()},
    };
    for (const auto &c : cases) {
        Histogram histogram;
        // Recorded in an order of their own; the figures must not depend on it.
        for (const std::uint64_t t : c.times) {
            histogram.record(t);
        }
        Times sorted = c.times;
        std::sort(sorted.begin(), sorted.end());
        const double n = static_cast<double>(sorted.size());
        ASSERT_EQ(histogram.count(), sorted.size()) << c.name;
        EXPECT_EQ(histogram.min(), sorted.front()) << c.name;
        EXPECT_EQ(histogram.max(), sorted.back()) << c.name;
        const std::uint64_t total = std::accumulate(sorted.begin(), sorted.end(), std::uint64_t{0});
        EXPECT_DOUBLE_EQ(histogram.mean(), static_cast<double>(total) / n) << c.name;
        std::uint64_t previous = histogram.min();
        for (const Rank rank : kRanks) {
            // Nearest rank, rounded up and counted from 1: of 100 times, 999/1000 gives 100,899 /
            // 1000 = 100. It is at least 1 for a list that is not empty, so at - 1 stays inside.
            const std::uint64_t at = (sorted.size() * rank.parts + rank.whole - 1) / rank.whole;
            const double expected = static_cast<double>(sorted[at - 1]);
            const auto got = static_cast<double>(histogram.percentile(rank.parts, rank.whole));
            const std::string where = std::string(c.name) + ", " + std::to_string(rank.parts) +
                                      "/" + std::to_string(rank.whole);
            // Below 100 ns the allowance is under 1 ns, so a whole-number percentile must match
            // exactly.
            EXPECT_LE(std::abs(got - expected), expected * 0.01)
                << where << ": " << got << " for " << expected;
            EXPECT_GE(histogram.percentile(rank.parts, rank.whole), previous) << where;
            previous = histogram.percentile(rank.parts, rank.whole);
        }
        EXPECT_LE(previous, histogram.max()) << c.name;
    }
}

TEST(Histogram, BucketsTileTheRangeEachNarrowerThanOnePercent) {
    Histogram histogram;
    // Each bucket must begin where the one before ended, which rules out gaps and overlaps from 0
    // up.
    std::uint64_t next_low = 0;
    for (int index = 0; index < Histogram::kBuckets; ++index) {
        const Histogram::Bucket bucket = histogram.bucket(index);
        ASSERT_EQ(bucket.low, next_low) << "bucket " << index;
        ASSERT_GT(bucket.high, bucket.low);
        // Exact below 256 ns, then at most 1/128 of the bucket's lower bound.
        ASSERT_LE((bucket.high - bucket.low) * 128, std::max<std::uint64_t>(bucket.low, 128))
            << "bucket " << index;
        ASSERT_EQ(Histogram::index_of(bucket.low), index);
        ASSERT_EQ(Histogram::index_of(bucket.high - 1), index);
        next_low = bucket.high;
    }
    EXPECT_GT(next_low, Histogram::kLargest);
}

TEST(Histogram, TimesBeyondTheRangeKeepTheirExactMaximum) {
    Histogram histogram;
    histogram.record(1'000);
    histogram.record(100'000'000'000);  // 100 s
    EXPECT_EQ(histogram.max(), 100'000'000'000U);
    // A time past the range is counted in the last bucket, so its percentile is held only to a
    // lower limit near kLargest and to the maximum.
    EXPECT_EQ(histogram.bucket(Histogram::kBuckets - 1).count, 1U);
    EXPECT_LE(histogram.percentile(1, 1), histogram.max());
    EXPECT_GE(histogram.percentile(1, 1), Histogram::kLargest * 99 / 100);
    EXPECT_DOUBLE_EQ(histogram.mean(), (1'000 + 100'000'000'000.0) / 2);
}

TEST(Histogram, EmptyHasNoFigures) {
    const Histogram histogram;
    EXPECT_EQ(histogram.count(), 0U);
    EXPECT_EQ(histogram.min(), 0U);
    EXPECT_EQ(histogram.max(), 0U);
    EXPECT_EQ(histogram.percentile(50, 100), 0U);
    EXPECT_EQ(histogram.mean(), 0.0);
}

}  // namespace

// The text histogram: quarter-octave bins from the fine buckets, from the
// first that counted to the last with the empty ones between, bars scaled
// to the fullest with one mark at least.
TEST(Histogram, TextHasOneLinePerQuarterOctaveOfItsRange) {
    Histogram histogram;
    for (const std::uint64_t ns : {1000, 1000, 1000, 1010, 2000, 4000}) {
        histogram.record(ns);
    }
    // 1000 and 1010 lie below the edge at 1024 ns, shown as 1.02, and make the fullest bin with
    // all 8 marks; a bin with one time gets 8 * 1 / 4 = 2.
    EXPECT_EQ(histogram_text(histogram, "us", "#", 8),
              "round trips by time, four bins an octave (us):\n"
              "      0.86-1.02           4  66.67% ########\n"
              "      1.02-1.22           0   0.00%\n"
              "      1.22-1.45           0   0.00%\n"
              "      1.45-1.72           0   0.00%\n"
              "      1.72-2.05           1  16.67% ##\n"
              "      2.05-2.44           0   0.00%\n"
              "      2.44-2.90           0   0.00%\n"
              "      2.90-3.44           0   0.00%\n"
              "      3.44-4.10           1  16.67% ##\n");
    Histogram one;
    one.record(1000);
    EXPECT_EQ(histogram_text(one, "us", "#", 8), "round trips by time, four bins an octave (us):\n"
                                                 "      0.86-1.02           1 100.00% ########\n");
    EXPECT_EQ(histogram_text(Histogram{}, "us", "#", 8),
              "round trips by time, four bins an octave (us):\n");
}
