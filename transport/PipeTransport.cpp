/*
 * Makes an anonymous pipe and stores its two ends in the ByteStream base, which starts with -1 for
 * both.
 */
#include "transport/PipeTransport.h"

#include <fcntl.h>
#include <unistd.h>

#include "wrappers/Failure.h"
#include "wrappers/PipeCapacity.h"

PipeTransport::PipeTransport(const TransportSettings &settings)
    : ByteStream("PipeTransport", settings.message_size, -1, -1) {
    int ends[2] = {-1, -1};
    // O_CLOEXEC closes the ends at exec, not at fork.
    if (pipe2(ends, O_CLOEXEC) == -1) {
        fatal_system("PipeTransport::PipeTransport: pipe2()");
    }
    receiving_fd = ends[0];
    sending_fd = ends[1];
    if (settings.buffer_bytes != 0) {
        set_pipe_capacity(sending_fd, settings.buffer_bytes, "PipeTransport::PipeTransport");
    }
}
