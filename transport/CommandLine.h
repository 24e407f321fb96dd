#pragma once

#include <cstdint>

#include "transport/Transports.h"

// What one pelkin-transport run is asked to do.
struct TransportOptions {
    TransportKind transport = TransportKind::fifo;
    std::uint32_t message_size = 0;
    double run_time_ms = 0;
    std::uint32_t buffer_bytes = 0;  // 0: the transport's default
    int sender_cpu = -1;             // -1: not pinned
    int receiver_cpu = -1;

    bool pinned() const { return sender_cpu >= 0; }
};

inline constexpr char kTransportArguments[] =
    "[--cpus S:R|C] [--pipe-size BYTES] <transport> <message_size> <time to run>";

// Reads the command line strictly (see StrictArguments), and then
// PELKIN_PIPE_SIZE where --pipe-size is not given: a wrong value of either
// is said on standard error with the usage line, and the process exits with
// kExitUsage. --help and --version alone are answered as by the other
// programs.
TransportOptions parse_command_line(int argc, char *argv[], const char *help);
