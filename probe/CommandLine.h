#pragma once

#include <cstddef>

#include "probe/LinkProbe.h"

// What pelkin-probe is asked to do.
struct ProbeOptions {
    int sender_cpu = -1;
    int receiver_cpu = -1;
    double time_ms = 10;
    std::size_t message_size = kProbeMessageBytes;
    // A probe for each line read, until end of input.
    bool serve = false;

    bool one_cpu() const { return sender_cpu == receiver_cpu; }
};

inline constexpr char kProbeArguments[] = "[--time MS] [--size BYTES] [--serve] S:R|C";

// Reads the command line strictly (see StrictArguments): a wrong one is
// said on standard error with the usage line, and the process exits with
// kExitUsage. --help and --version alone are answered as by the other
// programs.
ProbeOptions parse_command_line(int argc, char *argv[], const char *help);
