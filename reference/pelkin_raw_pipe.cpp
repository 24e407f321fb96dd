// pelkin_raw_pipe: the ceiling for pelkin, and the reference a sweep runs
// beside it. Moves the same fixed-size messages through the same named pipe
// in the same way — a reader child, a timed loop that reads the clock once
// per message after the write, one final message, a wait for the reader, the
// same formula — but with no payload work: the writer sends the buffer as it
// is and the reader never looks at what it reads. It ends at end of file
// instead of at a terminator, since spotting one would mean inspecting the
// bytes. Its buffers are pelkin's page-aligned MessageBuffers, so that both
// pay the same for the kernel's copies and the ratio between them is
// pelkin's own work.
//
// An optional third argument pins the reader child to one CPU before it
// touches the pipe; the writer keeps the CPUs it was started with.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sched.h>
#include <unistd.h>

#include "stream/MessageStream.h"
#include "wrappers/DirectoryLock.h"
#include "wrappers/Failure.h"
#include "wrappers/Fifo.h"
#include "wrappers/MessageBuffer.h"
#include "wrappers/Moment.h"
#include "wrappers/Process.h"
#include "wrappers/Usage.h"

namespace {

const char kHelp[] =
    "Streams <message_size>-byte messages through the named pipe \"the_named_pipe\"\n"
    "in the working directory to a reader child for <time to run> milliseconds,\n"
    "without writing or reading their contents, and prints the size, a tab and\n"
    "the throughput in MiB/s, as pelkin does. <reader cpu> pins the reader to one CPU.\n";

const char kPipeName[] = "the_named_pipe";

std::uint32_t message_size = 0;
int reader_cpu = -1;

int parse_cpu(const char *text) {
    char *end = nullptr;
    const long cpu = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || cpu < 0 || cpu >= CPU_SETSIZE) {
        fatal("pelkin_raw_pipe: not a CPU number: \"%s\"", text);
    }
    return static_cast<int>(cpu);
}

void pin_to(int cpu) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    if (sched_setaffinity(0, sizeof cpus, &cpus) == -1) {
        fatal_system("pelkin_raw_pipe: sched_setaffinity()");
    }
}

// Reads whole messages until the writer closes its end. Fifo::receive treats
// end of file as a failure, so this reads on its own.
void *read_messages(void *) {
    if (reader_cpu >= 0) {
        pin_to(reader_cpu);
    }
    MessageBuffer buffer(message_size, "pelkin_raw_pipe reader");
    const int fd = open(kPipeName, O_RDONLY);
    if (fd == -1) {
        fatal_system("pelkin_raw_pipe: open()");
    }
    for (;;) {
        std::uint32_t received = 0;
        while (received < message_size) {
            const ssize_t count = read(fd, buffer.data() + received, message_size - received);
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
                close(fd);
                return nullptr;
            }
            received += static_cast<std::uint32_t>(count);
        }
    }
}

struct Run {
    Moment start;
    double bytes;
};

Run send_messages(Process &reader, double run_time) {
    MessageBuffer buffer(message_size, "pelkin_raw_pipe");
    // Written once, before the clock starts: no uninitialised memory goes
    // into the pipe, and the kernel copies from real pages of our own rather
    // than from the shared zero page that untouched memory reads as. The
    // timed loop then leaves the buffer alone.
    std::memset(buffer.data(), 0x55, message_size);
    // Closed on return, which is the reader's end of file.
    Fifo fifo(kPipeName, reader);
    std::uint64_t data_messages = 0;
    // As in pelkin, the clock starts once the pipe is open at both ends.
    const Moment start = Moment::now();
    do {
        ++data_messages;
        fifo.send(buffer.data(), message_size);
    } while (Moment::now() - start < run_time);
    fifo.send(buffer.data(), message_size);
    return {start, (static_cast<double>(data_messages) + 1.0) * static_cast<double>(message_size)};
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc == 4) {
        reader_cpu = parse_cpu(argv[3]);
    } else {
        require_arguments(argc, argv, "pelkin_raw_pipe", 2, "<message_size> <time to run> [<reader cpu>]", kHelp);
    }
    message_size = parse_message_size(argv[1]);
    const double run_time = std::strtod(argv[2], nullptr);
    if (message_size == 0) {
        fatal("pelkin_raw_pipe: the message size must be at least 1");
    }

    const DirectoryLock directory(".");
    // The child is bound to die with this process (see Process), so a
    // writer that fails or is killed leaves no reader behind.
    Process reader(read_messages, nullptr);
    reader.end_on_failure();
    std::signal(SIGPIPE, SIG_IGN);

    const Run run = send_messages(reader, run_time);
    const int reader_status = reader.wait();
    const Moment end = Moment::now();

    if (reader_status != 0) {
        fatal("pelkin_raw_pipe: the reader ended with status %d", reader_status);
    }
    const double throughput = run.bytes * 1000.0 / (end - run.start) / 1024.0 / 1024.0;
    std::cout << message_size << '\t' << throughput << std::endl;
    if (!std::cout) {
        fatal("pelkin_raw_pipe: cannot write the report");
    }
    return 0;
}
