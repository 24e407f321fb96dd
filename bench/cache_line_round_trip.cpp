// cache_line_round_trip: the floor of a round trip between two CPUs, by
// code of its own: one cache line in memory shared with a forked child,
// the initiator on CPU S writes a number into it and spins until the echo
// on CPU R, spinning too, has written it back. Each round trip is timed as
// pelkin-latency times its own (the clock read before the write and after
// the answer), and the median and the 10th and 90th percentiles are
// printed in microseconds, tab-separated after the count.
//
//   cache_line_round_trip S:R <round trips>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

struct alignas(64) Line {
    std::atomic<std::uint64_t> ping{0};
    std::atomic<std::uint64_t> pong{0};
};

void pin(int cpu) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    if (sched_setaffinity(0, sizeof cpus, &cpus) == -1) {
        std::perror("cache_line_round_trip: sched_setaffinity()");
        std::exit(1);
    }
}

void relax() {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

std::int64_t now_ns() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<std::int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec;
}

}  // namespace

int main(int argc, char *argv[]) {
    int initiator = -1;
    int echo = -1;
    if (argc != 3 || std::sscanf(argv[1], "%d:%d", &initiator, &echo) != 2 || initiator < 0 ||
        echo < 0 || std::atoll(argv[2]) < 1) {
        std::fprintf(stderr, "usage: cache_line_round_trip S:R <round trips>\n");
        return 2;
    }
    const auto trips = static_cast<std::uint64_t>(std::atoll(argv[2]));
    void *memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::perror("cache_line_round_trip: mmap()");
        return 1;
    }
    Line *line = new (memory) Line;
    // Both CPUs tried here, and the echo's passed on to it by the fork: an
    // echo that could not pin itself would leave this end spinning for ever.
    pin(initiator);
    pin(echo);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == -1) {
        std::perror("cache_line_round_trip: fork()");
        return 1;
    }
    if (child == 0) {
        // The parent may be gone before this takes effect.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) == -1 || getppid() != parent) {
            std::_Exit(1);
        }
        for (std::uint64_t n = 1; n <= trips; ++n) {
            while (line->ping.load(std::memory_order_acquire) != n) {
                relax();
            }
            line->pong.store(n, std::memory_order_release);
        }
        std::_Exit(0);
    }
    pin(initiator);
    // A tenth of them first, not counted, so that both ends run at speed.
    const std::uint64_t warmup = trips / 10;
    std::vector<std::int64_t> times;
    times.reserve(trips);
    for (std::uint64_t n = 1; n <= trips; ++n) {
        const std::int64_t start = now_ns();
        line->ping.store(n, std::memory_order_release);
        while (line->pong.load(std::memory_order_acquire) != n) {
            relax();
        }
        const std::int64_t back = now_ns();
        if (n > warmup) {
            times.push_back(back - start);
        }
    }
    waitpid(child, nullptr, 0);
    std::sort(times.begin(), times.end());
    const auto at = [&](double share) {
        return static_cast<double>(times[static_cast<std::size_t>(share * (times.size() - 1))]) /
               1e3;
    };
    std::printf("%zu\t%.3f\t%.3f\t%.3f\n", times.size(), at(0.5), at(0.1), at(0.9));
    return 0;
}
