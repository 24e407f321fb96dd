// What pelkin-latency's loop adds to each round trip besides the two
// transfers: the clock readings, the histogram update, and all of its own
// bookkeeping together (a 4-byte fill, two readings, the check, the update).
// Their sum is the floor of what the tool can add to a measured time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "latency/Histogram.h"
#include "stream/NumberedMessages.h"
#include "wrappers/Moment.h"

namespace {

// Times shaped like round trips, so that the update's branches and
// buckets vary as they do in a run: mostly 7-17 µs, now and then far more.
std::vector<std::uint64_t> round_trip_like_times() {
    std::vector<std::uint64_t> times(4096);
    std::uint64_t state = 1;
    for (std::uint64_t &t : times) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::uint64_t r = state >> 33;
        t = 7000 + r % 10000 + (r % 97 == 0 ? r % 3'000'000 : 0);
    }
    return times;
}

void BM_ClockReading(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Moment::now());
    }
}

void BM_HistogramUpdate(benchmark::State &state) {
    const std::vector<std::uint64_t> times = round_trip_like_times();
    Histogram histogram;
    size_t i = 0;
    for (auto _ : state) {
        histogram.record(times[i++ & 4095]);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(histogram.count());
}

void BM_BookkeepingOfOneRoundTrip(benchmark::State &state) {
    const std::uint32_t size = 4;
    unsigned char sent[size], received[size];
    NumberedMessages data(size);
    Histogram histogram;
    for (auto _ : state) {
        data.fill(sent);
        const Moment before = Moment::now();
        std::memcpy(received, sent, size);  // where the two transfers are
        benchmark::ClobberMemory();
        const Moment back = Moment::now();
        if (std::memcmp(sent, received, size) != 0) {
            state.SkipWithError("changed");
        }
        histogram.record(static_cast<std::uint64_t>(back.nanoseconds_since(before)));
    }
    benchmark::DoNotOptimize(histogram.count());
}

}  // namespace

BENCHMARK(BM_ClockReading);
BENCHMARK(BM_HistogramUpdate);
BENCHMARK(BM_BookkeepingOfOneRoundTrip);
BENCHMARK_MAIN();
