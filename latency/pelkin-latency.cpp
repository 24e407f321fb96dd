// pelkin-latency: times round trips of one message at a time through a pair
// of named pipes, between this process and an echo child of its own code,
// and prints the percentiles of their times.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/types.h>

#include "latency/CommandLine.h"
#include "latency/Histogram.h"
#include "latency/LatencyReport.h"
#include "latency/RoundTrips.h"
#include "transport/Transports.h"
#include "wrappers/CpuAffinity.h"
#include "wrappers/Failure.h"
#include "wrappers/PrivateDirectory.h"
#include "wrappers/Process.h"
#include "wrappers/StandardStreams.h"

namespace {

const char kHelp[] =
    "Sends one <message_size>-byte message at a time through a named pipe to an\n"
    "echo child, which sends it back through another, for <time to run>\n"
    "milliseconds after a warm-up, and prints one line, tab-separated: size,\n"
    "round trips, min, p50, p90, p99, p99.9, max and mean in microseconds; on a\n"
    "terminal, the same under a header with their units.\n"
    "  --cpus S:R   the initiator on CPU S, the echo on CPU R; --cpus C: both on C\n"
    "  --warmup MS  round trips before the counted ones, not counted (default 50)\n"
    "  --json FILE  the figures, the histogram and the machine's context as JSON\n"
    "               ('-': standard output, and the line on standard error)\n"
    "  --histogram  also a text histogram of the round trips ('#' lines when piped)\n"
    "  --transport NAME  fifo (the default), pipe, unix, tcp, vmsplice, shm, spin,\n"
    "               futex or mq, as pelkin-transport's, one each way in place of\n"
    "               the named pipes\n"
    "The pipes live in a private directory under $TMPDIR, removed however the\n"
    "run ends. Exit status: 0 on success, 1 on a failure, 2 on bad arguments,\n"
    "3 where the system refuses the size (a message queue's limits).\n"
    "--version alone prints the version.\n";

// The CPU time, user and system, that this process and the echo have used
// so far, in seconds, from their CPU clocks: what a round trip costs both
// ends, whether they spin, sleep or copy.
class BothEndsCpu {
public:
    explicit BothEndsCpu(pid_t echo) {
        if (const int error = clock_getcpuclockid(echo, &echo_clock); error != 0) {
            errno = error;
            fatal_system("pelkin-latency: clock_getcpuclockid()");
        }
    }

    double operator()() const { return seconds(CLOCK_PROCESS_CPUTIME_ID) + seconds(echo_clock); }

private:
    static double seconds(clockid_t clock) {
        timespec used{};
        if (clock_gettime(clock, &used) == -1) {
            fatal_system("pelkin-latency: clock_gettime() of a CPU clock");
        }
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    }

    clockid_t echo_clock{};
};

template <typename Transport>
struct EchoPlace {
    Transport *to_echo;
    Transport *from_echo;
    std::uint32_t message_size;
    int cpu;
};

template <typename Transport>
void *run_echo(void *argument) {
    const auto &place = *static_cast<const EchoPlace<Transport> *>(argument);
    if (place.cpu >= 0) {
        pin_to_cpu(place.cpu, "echo");
    }
    // In this order, so that the initiator's wait for the echo to open
    // `to_echo` returns only once both of the echo's ends are open.
    place.from_echo->open_sending(nullptr);
    place.to_echo->open_receiving(nullptr);
    Echo(*place.to_echo, *place.from_echo, place.message_size);
    return nullptr;
}

// The round trips through `to_echo` and a second transport of its kind
// back, made with `back`.
template <typename Transport>
RoundTripRun run_round_trips(Transport &to_echo, const TransportSettings &back,
                             const LatencyOptions &options, PrivateDirectory &directory,
                             Histogram *histogram) {
    Transport from_echo(back);
    const EchoPlace<Transport> place{&to_echo, &from_echo, options.message_size, options.echo_cpu};
    Process echo(run_echo<Transport>, const_cast<EchoPlace<Transport> *>(&place));
    echo.end_on_failure();
    // Ignored after the fork: an echo gone shows as a failed write.
    std::signal(SIGPIPE, SIG_IGN);

    // Without waiting for the echo, which may end first; then waiting for it
    // only while it runs.
    from_echo.open_receiving(&echo);
    to_echo.open_sending(&echo);
    // Both ends of both pipes are open, and nothing else can join them now.
    directory.remove();

    const RoundTripRun run = RoundTrips(to_echo, from_echo, options.message_size, options.warmup_ms,
                                        options.run_time_ms, histogram, BothEndsCpu(echo.id()));
    to_echo.finish();
    const int echo_status = echo.wait();
    if (echo_status != 0) {
        fatal("pelkin-latency: the echo ended with status %d", echo_status);
    }
    return run;
}

}  // namespace

int main(int argc, char *argv[]) {
    hold_standard_streams();
    const LatencyOptions options = parse_command_line(argc, argv, kHelp);

    // Pinned before anything else runs here; the echo pins itself likewise.
    const cpu_set_t allowed = allowed_cpus();
    if (options.pinned()) {
        pin_ends(allowed, "pelkin-latency", {options.initiator_cpu, "initiator"},
                 {options.echo_cpu, "echo"});
    }

    if (options.json_path != nullptr) {
        check_json_path(options.json_path);
    }
    end_as_a_failure_on_signals();
    // An ignored SIGCHLD would make the kernel reap the echo itself.
    std::signal(SIGCHLD, SIG_DFL);
    PrivateDirectory directory("pelkin-latency-");
    // One transport each way, of the kind asked for; round trips wait for
    // every message, so none is held back to be sent with the next.
    TransportSettings to_echo;
    to_echo.message_size = options.message_size;
    to_echo.one_at_a_time = true;
    to_echo.directory = &directory;
    to_echo.name = "to_echo";
    TransportSettings from_echo = to_echo;
    from_echo.name = "from_echo";

    Histogram histogram;
    const RoundTripRun run = with_transport(options.transport, to_echo, [&](auto &transport) {
        return run_round_trips(transport, from_echo, options, directory, &histogram);
    });

    const LatencyResult result{options, run, histogram, cpu_list(allowed)};
    if (options.json_path != nullptr) {
        write_json(options.json_path, result);
    }
    // With the JSON on standard output, that holds the JSON alone.
    const bool json_on_stdout =
        options.json_path != nullptr && std::strcmp(options.json_path, "-") == 0;
    print_report(result, json_on_stdout ? stderr : stdout);
    return 0;
}
