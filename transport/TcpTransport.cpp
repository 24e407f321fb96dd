#include "transport/TcpTransport.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "wrappers/Failure.h"

namespace {

const char kWhere[] = "TcpTransport::TcpTransport";

int new_socket() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
        fatal_system("TcpTransport::TcpTransport: socket()");
    }
    return fd;
}

sockaddr_in loopback(in_port_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = port;
    return address;
}

sockaddr_in local_address(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == -1) {
        fatal_system("TcpTransport::TcpTransport: getsockname()");
    }
    return address;
}

void set_no_delay(int fd) {
    const int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == -1) {
        fatal_system("TcpTransport::TcpTransport: setsockopt(TCP_NODELAY)");
    }
}

void set_blocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 ||
        fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == -1) {
        fatal_system("TcpTransport::TcpTransport: fcntl()");
    }
}

}  // namespace

TcpTransport::TcpTransport(const TransportSettings &settings)
    : ByteStream("TcpTransport", settings.message_size, -1, -1) {
    // Closed at the end of this constructor, however it ends: on a failure
    // the process ends, and the kernel closes it with the rest.
    const int listening = new_socket();
    if (settings.buffer_bytes != 0) {
        // An accepted socket takes its buffer from the listening one.
        set_socket_buffer(listening, SO_SNDBUF, settings.buffer_bytes, kWhere);
    }
    const sockaddr_in any_port = loopback(0);
    if (bind(listening, reinterpret_cast<const sockaddr *>(&any_port), sizeof any_port) == -1) {
        fatal_system("TcpTransport::TcpTransport: bind()");
    }
    if (listen(listening, 1) == -1) {
        fatal_system("TcpTransport::TcpTransport: listen()");
    }
    const sockaddr_in server = local_address(listening);

    receiving_fd = new_socket();
    if (settings.buffer_bytes != 0) {
        // Before the connection, where the window it offers is settled.
        set_socket_buffer(receiving_fd, SO_RCVBUF, settings.buffer_bytes, kWhere);
    }
    // Without waiting: a stranger's connection ahead of this one in the
    // queue is taken off it below, which this end could not do while its
    // connect waited.
    set_blocking(receiving_fd, false);
    if (connect(receiving_fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) == -1 &&
        errno != EINPROGRESS) {
        fatal_system("TcpTransport::TcpTransport: connect()");
    }
    const sockaddr_in client = local_address(receiving_fd);
    while (sending_fd == -1) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int accepted =
            accept4(listening, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
        if (accepted == -1) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            fatal_system("TcpTransport::TcpTransport: accept4()");
        }
        if (peer.sin_addr.s_addr == client.sin_addr.s_addr && peer.sin_port == client.sin_port) {
            sending_fd = accepted;
        } else {
            close(accepted);
        }
    }
    close(listening);
    // Accepted, so the handshake is done: the connection is up.
    set_blocking(receiving_fd, true);
    if (settings.one_at_a_time) {
        set_no_delay(sending_fd);
        set_no_delay(receiving_fd);
    }
}
