// The per-message payload work of pelkin, measured beside the libc routine
// that does the same memory traffic with no arithmetic: memset for the fill
// (one store per byte), memchr for a byte that never occurs for the count
// (one load per byte, the whole length). Their ratio shows how much of a
// run's time goes to pelkin's own work rather than to the pipe.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "stream/MessageStream.h"
#include "stream/NumberedMessages.h"

namespace {

void message_sizes(benchmark::internal::Benchmark *bench) {
    for (const std::int64_t size : {64, 4 << 10, 64 << 10, 1 << 20}) {
        bench->Arg(size);
    }
}

void account(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// pelkin's fill (DataMessages), and pelkin-transport's and pelkin-latency's
// (NumberedMessages): the same, and the message's number stored over its
// first bytes.
template <typename Messages>
void BM_Fill(benchmark::State &state) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    std::vector<unsigned char> message(size);
    Messages data(size);
    for (auto _ : state) {
        data.fill(message.data());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(message.data());
    account(state);
}

void BM_Memset(benchmark::State &state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> message(size);
    unsigned char value = 0;
    for (auto _ : state) {
        // The buffer's address escapes first, so the stores must happen.
        benchmark::DoNotOptimize(message.data());
        std::memset(message.data(), value++, size);
        benchmark::ClobberMemory();
    }
    account(state);
}

// Data messages hold a few '*' bytes (one in 256), which is what the
// receiver counts in a real run.
std::vector<unsigned char> data_message(std::uint32_t size) {
    std::vector<unsigned char> message(size);
    DataMessages(size).fill(message.data());
    return message;
}

void BM_Count(benchmark::State &state) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const std::vector<unsigned char> message = data_message(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(message.data());
        std::uint32_t count = count_terminator_bytes(message.data(), size);
        benchmark::DoNotOptimize(count);
    }
    account(state);
}

// pelkin-transport's receiver checks every byte of each data message
// against the counter: a load and a compare per byte, as the count; the
// numbered messages' check looks at the number first.
template <typename Messages, typename Expected>
void BM_Check(benchmark::State &state) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    std::vector<unsigned char> message(size);
    Messages(size).fill(message.data());
    for (auto _ : state) {
        // Fresh, so that the message is the one expected every time.
        Expected expected(size);
        benchmark::DoNotOptimize(message.data());
        std::uint32_t wrong = expected.check(message.data());
        benchmark::DoNotOptimize(wrong);
    }
    account(state);
}

void BM_MemchrAbsent(benchmark::State &state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    // Zeroes, searched for 0xFF: memchr never finds it and reads every byte.
    const std::vector<unsigned char> message(size, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(message.data());
        const void *found = std::memchr(message.data(), 0xFF, size);
        benchmark::DoNotOptimize(found);
    }
    account(state);
}

}  // namespace

BENCHMARK(BM_Fill<DataMessages>)->Name("BM_Fill")->Apply(message_sizes);
BENCHMARK(BM_Fill<NumberedMessages>)->Name("BM_NumberedFill")->Apply(message_sizes);
BENCHMARK(BM_Memset)->Apply(message_sizes);
BENCHMARK(BM_Count)->Apply(message_sizes);
BENCHMARK(BM_Check<DataMessages, ExpectedMessages>)->Name("BM_Check")->Apply(message_sizes);
BENCHMARK(BM_Check<NumberedMessages, ExpectedNumberedMessages>)
    ->Name("BM_NumberedCheck")
    ->Apply(message_sizes);
BENCHMARK(BM_MemchrAbsent)->Apply(message_sizes);

BENCHMARK_MAIN();
