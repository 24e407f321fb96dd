#pragma once

#include <cstdint>

#include "transport/Transports.h"

// What one pelkin-latency run is asked to do.
struct LatencyOptions {
    std::uint32_t message_size = 0;
    double run_time_ms = 0;
    double warmup_ms = 50;
    int initiator_cpu = -1;  // -1: not pinned
    int echo_cpu = -1;
    const char *json_path = nullptr;
    bool histogram = false;  // also a text histogram of the round trips
    TransportKind transport = TransportKind::fifo;

    bool pinned() const { return initiator_cpu >= 0; }
};

inline constexpr char kLatencyArguments[] =
    "[--cpus S:R | --cpus C] [--warmup MS] [--json FILE] [--histogram] [--transport NAME] "
    "<message_size> <time to run>";

// Reads the command line strictly: anything that is not exactly what the
// usage line says (a size or time that is not a plain number, a missing or
// extra argument, an unknown option, a bad CPU) is said on standard error
// with the usage line, and the process exits with kExitUsage. --help and
// --version alone are answered as by the other programs.
LatencyOptions parse_command_line(int argc, char *argv[], const char *help);
