// pelkin_sink: the reading end of a pelkin measurement. Consumes messages
// from a named pipe until the terminator, and prints nothing on success.

#include <cstdint>

#include "cli/MessageSize.h"
#include "cli/Usage.h"
#include "receiver/Receiver.h"
#include "wrappers/Fifo.h"
#include "wrappers/MessageBuffer.h"
#include "wrappers/StandardStreams.h"

namespace {

const char kHelp[] =
    "Reads <message_size>-byte messages from the named pipe <fifo name> until one\n"
    "made only of '*' bytes arrives; started by pelkin, or by hand against any writer.\n"
    "Exit status: 0 on success, 1 on a failure, 2 on a wrong argument count.\n"
    "--version alone prints the version.\n";

}  // namespace

int main(int argc, char *argv[]) {
    hold_standard_streams();
    require_arguments(argc, argv, "pelkin_sink", 2, "<fifo name> <message_size>", kHelp);
    const char *path = argv[1];
    const std::uint32_t message_size = parse_message_size(argv[2]);

    // Made before the open, which the sender's clock waits for, so that
    // getting its memory is not part of the run (see MessageBuffer).
    MessageBuffer buffer(message_size, "Receiver");
    Fifo fifo(path, Fifo::Direction::reading);
    Receiver(&fifo, buffer);
    return 0;
}
