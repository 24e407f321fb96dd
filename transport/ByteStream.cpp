/*
 * Moves fixed-size messages over a pair of descriptors, looping because one write or read may
 * carry just part of a message. An open must come before any transfer: it closes the descriptor
 * this end does not use, records the peer and makes the buffer that claim() and send() rely on.
 * Errors end the process, with the peer named as the cause where it is known to have gone. The
 * socket helper is independent of the class and checks what buffer size the kernel really granted.
 */
#include "transport/ByteStream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <unistd.h>

#include "transport/Transport.h"
#include "wrappers/Failure.h"
#include "wrappers/Process.h"

ByteStream::ByteStream(const char *owner, std::uint32_t message_size, int sending, int receiving)
    : owner(owner), size(message_size), sending_fd(sending), receiving_fd(receiving) {}

ByteStream::~ByteStream() {
    close_end(&sending_fd);
    close_end(&receiving_fd);
}

// The -1 left behind makes a repeated call do nothing, so the destructor after finish() cannot
// close a number the system has since given to another file.
void ByteStream::close_end(int *fd) {
    if (*fd != -1) {
        close(*fd);
        *fd = -1;
    }
}

void ByteStream::failed(const char *operation, const char *call) const {
    char what[160];
    std::snprintf(what, sizeof what, "%s::%s: %s", owner, operation, call);
    fatal_system(what);
}

void ByteStream::peer_ended(const char *operation, const char *role) const {
    ::peer_ended(*peer, owner, operation, role);
}

void ByteStream::open_sending(Process *receiver) {
    // While this process held the reading end of a pipe too, a write after the receiver's exit
    // would not fail with EPIPE and could block once the pipe was full.
    close_end(&receiving_fd);
    peer = receiver;
    buffer.emplace(size, owner);
}

void ByteStream::open_receiving(Process *sender) {
    // A writing end kept open here would hold off end of file, and a read would wait forever after
    // the sender ended.
    close_end(&sending_fd);
    peer = sender;
    buffer.emplace(size, owner);
}

void ByteStream::send() {
    const unsigned char *position = buffer->data();
    std::uint32_t remaining = size;
    while (remaining != 0) {
        const ssize_t written = write(sending_fd, position, remaining);
        if (written == -1) {
            if (errno == EINTR) {
                continue;
            }
            // This end is the only writer and the peer the only reader, so
            // either means the reader has closed its end, mostly by ending.
            if ((errno == EPIPE || errno == ECONNRESET) && peer != nullptr) {
                peer_ended("send", "receiver");
            }
            failed("send", "write()");
        }
        // A short write is continued from where it stopped: if 65536 of 100000 bytes went, the
        // next call offers the remaining 34464.
        position += written;
        remaining -= static_cast<std::uint32_t>(written);
    }
}

void ByteStream::receive_into(unsigned char *place) {
    unsigned char *position = place;
    std::uint32_t remaining = size;
    while (remaining != 0) {
        const ssize_t count = read(receiving_fd, position, remaining);
        if (count == -1) {
            if (errno == EINTR) {
                continue;
            }
            failed("receive", "read()");
        }
        if (count == 0) {
            // End of file alone does not prove that the peer ended, since finish() closes the
            // descriptor of a process that may still run.
            if (peer != nullptr && peer_has_ended(*peer)) {
                peer_ended("receive", "sender");
            }
            fatal("%s::receive: end of file after %u of %u bytes", owner, size - remaining, size);
        }
        position += count;
        remaining -= static_cast<std::uint32_t>(count);
    }
}

void set_socket_buffer(int fd, int option, std::uint32_t bytes, const char *what) {
    const char *name = option == SO_SNDBUF ? "SO_SNDBUF" : "SO_RCVBUF";
    const int asked = static_cast<int>(bytes);
    if (setsockopt(fd, SOL_SOCKET, option, &asked, sizeof asked) == -1) {
        fatal("%s: setsockopt(%s) of %u bytes: %s", what, name, bytes, std::strerror(errno));
    }
    int held = 0;
    socklen_t length = sizeof held;
    if (getsockopt(fd, SOL_SOCKET, option, &held, &length) == -1) {
        fatal("%s: getsockopt(%s): %s", what, name, std::strerror(errno));
    }
    // The kernel doubles what it is given, for its own overhead, after
    // capping it at the system's limit without a word.
    if (static_cast<std::uint32_t>(held) / 2 < bytes) {
        const bool sending = option == SO_SNDBUF;
        // Stays 0 in the message if the limit's file cannot be read.
        long limit = 0;
        std::ifstream(sending ? "/proc/sys/net/core/wmem_max" : "/proc/sys/net/core/rmem_max") >>
            limit;
        fatal("%s: setsockopt(%s) of %u bytes: the socket holds %d (above %s, %ld bytes, "
              "without CAP_NET_ADMIN)",
              what, name, bytes, held / 2, sending ? "net.core.wmem_max" : "net.core.rmem_max",
              limit);
    }
}
