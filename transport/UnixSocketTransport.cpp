/*
 * Makes both ends of a connected socket pair in the constructor and hands the descriptors to
 * ByteStream, which starts with -1 for each.
 */
#include "transport/UnixSocketTransport.h"

#include <sys/socket.h>

#include "wrappers/Failure.h"

UnixSocketTransport::UnixSocketTransport(const TransportSettings &settings)
    : ByteStream("UnixSocketTransport", settings.message_size, -1, -1) {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == -1) {
        fatal_system("UnixSocketTransport::UnixSocketTransport: socketpair()");
    }
    // The two ends of a socketpair are alike, so either could be the sender.
    sending_fd = ends[0];
    receiving_fd = ends[1];
    if (settings.buffer_bytes != 0) {
        set_socket_buffer(sending_fd, SO_SNDBUF, settings.buffer_bytes,
                          "UnixSocketTransport::UnixSocketTransport");
    }
}
