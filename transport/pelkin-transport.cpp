// pelkin-transport: measures how fast one of several transports (a named
// pipe, an anonymous pipe, a UNIX socket, TCP over loopback, vmsplice into a
// pipe, rings in shared memory, a POSIX message queue) carries pelkin's message stream from this
// process to a receiver child of its own code, which checks every byte.

#include <csignal>
#include <cstdint>
#include <optional>

#include "timing/Throughput.h"
#include "transport/CommandLine.h"
#include "transport/Readiness.h"
#include "transport/StreamLoops.h"
#include "transport/Transports.h"
#include "wrappers/CpuAffinity.h"
#include "wrappers/Failure.h"
#include "wrappers/Moment.h"
#include "wrappers/PrivateDirectory.h"
#include "wrappers/Process.h"
#include "wrappers/StandardStreams.h"

namespace {

const char kHelp[] =
    "Streams <message_size>-byte messages (4096, 4K, 4KiB, 1M) through <transport> to\n"
    "a receiver child for <time to run> milliseconds, every byte checked there,\n"
    "and prints the size, a tab and the throughput in MiB/s, as pelkin does.\n"
    "Transports: fifo (a named pipe), pipe (pipe(2)), unix (a socketpair),\n"
    "tcp (over 127.0.0.1), vmsplice (pages given to a pipe), shm (a ring in\n"
    "shared memory), spin (that ring, its ends spinning), futex (that ring,\n"
    "its ends spinning a little, then sleeping), mq (a POSIX message queue).\n"
    "  --cpus S:R         the sender on CPU S, the receiver on CPU R; --cpus C: both on C\n"
    "  --pipe-size BYTES  the transport's buffer (as the size): the pipe's capacity,\n"
    "                     the socket buffers, the ring's or the queue's bytes; else\n"
    "                     PELKIN_PIPE_SIZE\n"
    "Exit status: 0 on success, 1 on a failure, 2 on bad arguments, 3 where the\n"
    "system refuses the size (a message queue's limits).\n"
    "--version alone prints the version.\n";

template <typename Transport>
struct ReceiverPlace {
    Transport *transport;
    std::uint32_t message_size;
    int cpu;
    Readiness *ready;
};

template <typename Transport>
void *run_receiver(void *argument) {
    const auto &place = *static_cast<const ReceiverPlace<Transport> *>(argument);
    // Pinned first, so that its memory is made where it runs.
    if (place.cpu >= 0) {
        pin_to_cpu(place.cpu, "receiver");
    }
    place.transport->open_receiving(nullptr);
    place.ready->announce();
    TransportReceiver(*place.transport, place.message_size);
    return nullptr;
}

// One run through `transport`: its MiB/s, from both ends ready to the
// receiver's end, over every byte sent, terminator included.
template <typename Transport>
double measure(Transport &transport, const TransportOptions &options, PrivateDirectory *directory) {
    Readiness ready;
    ReceiverPlace<Transport> place{&transport, options.message_size, options.receiver_cpu, &ready};
    Process receiver(run_receiver<Transport>, &place);
    receiver.end_on_failure();
    // Ignored after the fork: a receiver gone shows as a failed write.
    std::signal(SIGPIPE, SIG_IGN);

    transport.open_sending(&receiver);
    ready.await(receiver);
    // Both ends are open, and nothing else can join them now.
    if (directory != nullptr) {
        directory->remove();
    }

    const Moment start = Moment::now();
    const double bytes = TransportSender(transport, options.message_size, options.run_time_ms);
    transport.finish();
    const int receiver_status = receiver.wait();
    const Moment end = Moment::now();
    if (receiver_status != 0) {
        fatal("pelkin-transport: the receiver ended with status %d", receiver_status);
    }
    return mib_per_second(bytes, start, end);
}

}  // namespace

int main(int argc, char *argv[]) {
    hold_standard_streams();
    const TransportOptions options = parse_command_line(argc, argv, kHelp);

    // Pinned before anything else runs here; the receiver pins itself.
    if (options.pinned()) {
        pin_ends(allowed_cpus(), "pelkin-transport", {options.sender_cpu, "sender"},
                 {options.receiver_cpu, "receiver"});
    }

    end_as_a_failure_on_signals();
    // An ignored SIGCHLD would make the kernel reap the receiver itself.
    std::signal(SIGCHLD, SIG_DFL);
    std::optional<PrivateDirectory> directory;
    if (options.transport == TransportKind::fifo) {
        directory.emplace("pelkin-transport-");
    }
    TransportSettings settings;
    settings.message_size = options.message_size;
    settings.buffer_bytes = options.buffer_bytes;
    settings.directory = directory ? &*directory : nullptr;
    const double mib_s = with_transport(options.transport, settings, [&](auto &transport) {
        return measure(transport, options, settings.directory);
    });
    report_throughput("pelkin-transport", options.message_size, mib_s);
    return 0;
}
