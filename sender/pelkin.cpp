// pelkin: measures how fast a named pipe carries fixed-size messages from
// this process to its child, the receiver pelkin_sink.

#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "cli/MessageSize.h"
#include "cli/PipeSizeVariable.h"
#include "cli/Usage.h"
#include "sender/Sender.h"
#include "timing/Throughput.h"
#include "wrappers/DirectoryLock.h"
#include "wrappers/Failure.h"
#include "wrappers/Fifo.h"
#include "wrappers/MessageBuffer.h"
#include "wrappers/Moment.h"
#include "wrappers/Process.h"
#include "wrappers/StandardStreams.h"

namespace {

const char kHelp[] =
    "Streams <message_size>-byte messages through the named pipe \"the_named_pipe\"\n"
    "to \"./pelkin_sink\" for <time to run> milliseconds, both in the working\n"
    "directory, and prints the size, a tab and the throughput in MiB/s.\n"
    "Exit status: 0 on success, 1 on a failure, 2 on a wrong argument count.\n"
    "--version alone prints the version.\n"
    "PELKIN_PIPE_SIZE=<bytes> (K and M allowed) sets the pipe's capacity first.\n";

char kReceiverPath[] = "./pelkin_sink";
char kPipeName[] = "the_named_pipe";

}  // namespace

int main(int argc, char *argv[], char *envp[]) {
    hold_standard_streams();
    require_arguments(argc, argv, "pelkin", 2, "<message_size> <time to run>", kHelp);
    const std::uint32_t message_size = parse_message_size(argv[1]);
    const double run_time = std::strtod(argv[2], nullptr);
    // Read before anything starts, so that a wrong value costs nothing.
    const std::uint32_t pipe_capacity = requested_pipe_capacity("pelkin");

    const DirectoryLock directory(".");

    // An ignored SIGCHLD survives exec and makes the kernel reap the receiver
    // itself, so that waiting for it would fail; the default keeps it ours.
    std::signal(SIGCHLD, SIG_DFL);
    // Ctrl-C, SIGTERM and the like end the receiver and all it started, as
    // well as this process: the receiver leads a group of its own, which the
    // terminal's signals do not reach.
    end_as_a_failure_on_signals();

    // The receiver converts the very same text, so both cut the stream alike.
    char *receiver_argv[] = {kReceiverPath, kPipeName, argv[1], nullptr};
    Process receiver(kReceiverPath, receiver_argv, envp);
    receiver.end_on_failure();
    // Ignored only now, so the receiver starts with the default disposition;
    // a receiver that vanishes then shows as a failed write, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);

    // Made, and its pages touched, before the clock starts: a run measures
    // the messages, not getting their memory. Made after the fork, which
    // would leave every page write-protected, to fault again on the first
    // message.
    MessageBuffer buffer(message_size, "Sender");
    Fifo fifo(kPipeName, receiver);
    if (pipe_capacity != 0) {
        fifo.set_capacity(pipe_capacity);
    }

    const Moment start = Moment::now();
    const double bytes = Sender(&fifo, buffer, run_time);
    // Closed before the wait, so that a receiver that lost the framing (to a
    // stray byte or reader from outside, say) meets end of file and fails
    // instead of waiting for ever for a terminator, and this wait with it.
    fifo.close();
    const int receiver_status = receiver.wait();
    const Moment end = Moment::now();

    if (receiver_status != 0) {
        fatal("pelkin: the receiver ended with status %d", receiver_status);
    }
    report_throughput("pelkin", message_size, mib_per_second(bytes, start, end));
    return 0;
}
