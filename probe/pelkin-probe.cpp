// pelkin-probe: how fast the link between two CPUs carries data now, to
// tell which state of the machine a run met: 1 MiB messages of counter
// bytes from a thread on one CPU to a thread on the other through a ring
// in memory, both spinning, every byte checked. On one CPU, one thread
// makes and checks each message in turn: the CPU's own speed. With
// --size, the same ring at another message size: the bound a transport's
// ring is held to at its own size, since small slots cross from cache to
// cache where 1 MiB ones go through the shared last-level cache.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "probe/CommandLine.h"
#include "probe/LinkProbe.h"
#include "probe/LinkProber.h"
#include "probe/SpinningRing.h"
#include "wrappers/CpuAffinity.h"
#include "wrappers/Failure.h"
#include "wrappers/StandardStreams.h"

namespace {

const char kHelp[] =
    "Passes messages of counter bytes from a thread on CPU S to one on CPU R\n"
    "through a two-slot ring in memory, both spinning, every byte checked, and\n"
    "prints the MiB/s; on one CPU C, one thread fills and checks each in turn.\n"
    "  --time MS     how long each probe runs, in milliseconds (10 by default)\n"
    "  --size BYTES  the message size, as 4096, 64K or 1M (1M by default): the\n"
    "                bound a ring sets at that size, whose slots may fit in a\n"
    "                CPU's own cache where 1 MiB slots do not\n"
    "  --serve       a probe for each empty line read from standard input, one\n"
    "                figure a line, until end of input\n"
    "Exit status: 0 on success, 1 on a failure, 2 on bad arguments.\n"
    "--version alone prints the version.\n";

// Two slots: the sender fills one while the receiver checks the other.
constexpr unsigned kSlots = 2;

// A line from outside as a message shows it: what a terminal would take as
// a control, or a byte that is no plain ASCII, as \xNN.
std::string shown(const std::string &line) {
    std::string text;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            text += escape;
        } else {
            text += c;
        }
    }
    return text;
}

void print_figure(double mib_s) {
    errno = 0;
    std::cout << mib_s << std::endl;
    if (!std::cout) {
        fatal_unwritten("pelkin-probe", "figure");
    }
}

}  // namespace

int main(int argc, char *argv[]) {
    hold_standard_streams();
    const ProbeOptions options = parse_command_line(argc, argv, kHelp);
    pin_ends(allowed_cpus(), "pelkin-probe", {options.sender_cpu, "sender"},
             {options.receiver_cpu, "receiver"});

    SpinningRing ring(options.message_size, kSlots);
    std::optional<LinkProber> prober;
    if (!options.one_cpu()) {
        prober.emplace(ring, options.receiver_cpu);
    }
    const auto probe = [&] {
        return prober ? prober->probe(options.time_ms) : probe_cpu(ring, options.time_ms);
    };
    if (!options.serve) {
        print_figure(probe());
        return 0;
    }
    // Resident, so that a sweep asks for a probe without starting a process,
    // making its ring or starting its receiving thread each time.
    std::string line;
    for (;;) {
        errno = 0;
        if (!std::getline(std::cin, line)) {
            break;
        }
        if (!line.empty()) {
            fatal("pelkin-probe: a line that asks for a probe is empty, not \"%s\"",
                  shown(line).c_str());
        }
        print_figure(probe());
    }
    // The stream ends at a failed read as at the end of input: only stdio,
    // which std::cin reads through, tells them apart.
    if (std::cin.bad() || std::ferror(stdin) != 0) {
        const int error = errno;
        if (error == 0) {
            fatal("pelkin-probe: cannot read standard input");
        }
        fatal("pelkin-probe: cannot read standard input: %s", std::strerror(error));
    }
    return 0;
}
