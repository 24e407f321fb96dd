// pelkin_raw_pipe: the ceiling for pelkin, and the reference a sweep runs
// beside it. Moves the same fixed-size messages through the same named pipe
// in the same way — a reader child, pelkin's own timed loop and report (see
// timing/), one final message, a wait for the reader — but with no payload
// work: the writer sends the buffer as it is and the reader never looks at
// what it reads. It ends at end of file instead of at a terminator, since
// spotting one would mean inspecting the bytes. Its buffers are pelkin's
// page-aligned MessageBuffers, so that both pay the same for the kernel's
// copies and the ratio between them is pelkin's own work.
//
// With --same-work it does the work the stream requires instead, by code of
// its own (see SameWork.h): fresh counter bytes into every message, every
// received byte compared with '*', the end at a terminator message. The
// ratio to it is what pelkin's way of doing that work costs.
//
// An optional last argument pins the reader child to one CPU before it
// touches the pipe; the writer keeps the CPUs it was started with.
// PELKIN_PIPE_SIZE sets the pipe's capacity as it does for pelkin.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "cli/MessageSize.h"
#include "cli/PipeSizeVariable.h"
#include "cli/StrictArguments.h"
#include "cli/Usage.h"
#include "reference/SameWork.h"
#include "timing/Throughput.h"
#include "timing/TimedSend.h"
#include "wrappers/CpuAffinity.h"
#include "wrappers/DirectoryLock.h"
#include "wrappers/Failure.h"
#include "wrappers/Fifo.h"
#include "wrappers/MessageBuffer.h"
#include "wrappers/Moment.h"
#include "wrappers/Process.h"

namespace {

const char kHelp[] =
    "Streams <message_size>-byte messages through the named pipe \"the_named_pipe\"\n"
    "in the working directory to a reader child for <time to run> milliseconds,\n"
    "without writing or reading their contents, and prints the size, a tab and\n"
    "the throughput in MiB/s, as pelkin does. <reader cpu> pins the reader to one CPU.\n"
    "--same-work first: fresh counter bytes into every message, every received byte\n"
    "scanned for the terminator, by code of its own.\n";

const char kArguments[] = "[--same-work] <message_size> <time to run> [<reader cpu>]";
const char kPipeName[] = "the_named_pipe";
constexpr unsigned char kTerminator = '*';

std::uint32_t message_size = 0;
int reader_cpu = -1;
bool same_work = false;

int parse_cpu(const char *text) {
    char *end = nullptr;
    const long cpu = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || cpu < 0 || cpu >= CPU_SETSIZE) {
        fatal("pelkin_raw_pipe: not a CPU number: \"%s\"", text);
    }
    return static_cast<int>(cpu);
}

// One whole message into `buffer`; false at end of file before its first
// byte. Fifo::receive treats any end of file as a failure, so this reads on
// its own.
bool read_message(int fd, unsigned char *buffer) {
    std::uint32_t received = 0;
    while (received < message_size) {
        const ssize_t count = read(fd, buffer + received, message_size - received);
        if (count == -1) {
            if (errno == EINTR) {
                continue;
            }
            fatal_system("pelkin_raw_pipe: read()");
        }
        if (count == 0) {
            if (received != 0) {
                fatal("pelkin_raw_pipe: end of file inside a message");
            }
            return false;
        }
        received += static_cast<std::uint32_t>(count);
    }
    return true;
}

// Raw: reads whole messages until the writer closes its end. Same work:
// until a message is all terminator bytes.
void *read_messages(void *) {
    if (reader_cpu >= 0) {
        pin_to_cpu(reader_cpu, "reader");
    }
    // Made before the open, as pelkin_sink makes its own.
    MessageBuffer buffer(message_size, "pelkin_raw_pipe reader");
    const int fd = open(kPipeName, O_RDONLY);
    if (fd == -1) {
        fatal_system("pelkin_raw_pipe: open()");
    }
    while (read_message(fd, buffer.data())) {
        if (same_work && count_star_bytes(buffer.data(), message_size) == message_size) {
            close(fd);
            return nullptr;
        }
    }
    if (same_work) {
        fatal("pelkin_raw_pipe: end of file before the terminator");
    }
    close(fd);
    return nullptr;
}

double send_messages(Fifo &fifo, MessageBuffer &buffer, double run_time) {
    if (!same_work) {
        // The buffer is sent as it was made, zeroes on pages of our own.
        const auto as_it_is = [](unsigned char *) {};
        return send_timed(fifo, buffer.data(), message_size, run_time, as_it_is, as_it_is);
    }
    unsigned char next = 0;
    return send_timed(
        fifo, buffer.data(), message_size, run_time,
        [&next](unsigned char *message) {
            write_counter_bytes(message, message_size, next);
            next = static_cast<unsigned char>(next + message_size);
        },
        [](unsigned char *message) { std::memset(message, kTerminator, message_size); });
}

}  // namespace

int main(int argc, char *argv[]) {
    // Its numbers are read as pelkin reads its own, by strtol and strtod,
    // so a positional may begin with '-': --same-work is a flag only in
    // front, and --help and --version are answered after it too.
    StrictArguments reading("pelkin_raw_pipe", kArguments);
    char *positionals[3] = {};
    const int count = reading.read_leading(argc, argv, {"--same-work"}, &same_work, 3, positionals);
    if (count == 1) {
        char *alone[] = {argv[0], positionals[0]};
        answer_help_or_version(2, alone, "pelkin_raw_pipe", kArguments, kHelp);
    }
    if (count < 2) {
        reading.usage();
    }
    if (count == 3) {
        reader_cpu = parse_cpu(positionals[2]);
    }
    message_size = parse_message_size(positionals[0]);
    const double run_time = std::strtod(positionals[1], nullptr);
    if (message_size == 0) {
        fatal("pelkin_raw_pipe: the message size must be at least 1");
    }
    // A single counter byte can equal the terminator's.
    if (same_work && message_size == 1) {
        fatal("pelkin_raw_pipe: --same-work needs a message size of at least 2");
    }
    const std::uint32_t pipe_capacity = requested_pipe_capacity("pelkin_raw_pipe");

    const DirectoryLock directory(".");
    // The child is bound to die with this process (see Process), so a
    // writer that fails or is killed leaves no reader behind.
    Process reader(read_messages, nullptr);
    reader.end_on_failure();
    std::signal(SIGPIPE, SIG_IGN);
    // After the fork, as in pelkin.
    MessageBuffer buffer(message_size, "pelkin_raw_pipe");

    Fifo fifo(kPipeName, reader);
    if (pipe_capacity != 0) {
        fifo.set_capacity(pipe_capacity);
    }
    // As in pelkin, the clock starts once the pipe is open at both ends.
    const Moment start = Moment::now();
    const double bytes = send_messages(fifo, buffer, run_time);
    // Closed before the wait: the raw reader's end of file.
    fifo.close();
    const int reader_status = reader.wait();
    const Moment end = Moment::now();

    if (reader_status != 0) {
        fatal("pelkin_raw_pipe: the reader ended with status %d", reader_status);
    }
    report_throughput("pelkin_raw_pipe", message_size, mib_per_second(bytes, start, end));
    return 0;
}
