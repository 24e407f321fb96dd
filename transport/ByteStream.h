#pragma once

#include <cstdint>
#include <optional>

#include "wrappers/MessageBuffer.h"

class Process;

// The two ends of a byte stream between processes, one descriptor each (a
// pipe's or a pair of connected sockets'), moving whole messages with write
// and read through one buffer per end: what the pipe, socket and TCP
// transports share. The buffer is made at the open, after the fork, which
// would otherwise leave its pages write-protected (see MessageBuffer).
// Owns both descriptors until an open closes the other one.
class ByteStream {
public:
    ~ByteStream();

    ByteStream(const ByteStream &) = delete;
    ByteStream &operator=(const ByteStream &) = delete;

    void open_sending(Process *receiver);
    void open_receiving(Process *sender);

    unsigned char *claim() { return buffer->data(); }
    // A receiver that has gone shows as a failed write (SIGPIPE must be
    // ignored), said with the receiver's status where it is this process's
    // child.
    void send();
    void finish() { close_end(&sending_fd); }
    const unsigned char *receive() {
        receive_into(buffer->data());
        return buffer->data();
    }
    void release() {}
    void receive_into(unsigned char *place);

protected:
    // `owner` names the class in messages; the descriptors are the writing
    // and the reading end.
    ByteStream(const char *owner, std::uint32_t message_size, int sending, int receiving);

    // Ends the process for the failed `call` of `operation`, as perror does.
    [[noreturn]] void failed(const char *operation, const char *call) const;
    // The peer has gone: `role` names it, as the other end of `operation`.
    [[noreturn]] void peer_ended(const char *operation, const char *role) const;

    // Closes a descriptor this end holds, and forgets it.
    static void close_end(int *fd);

    const char *owner;
    std::uint32_t size;
    int sending_fd;
    int receiving_fd;
    Process *peer = nullptr;
    std::optional<MessageBuffer> buffer;
};

// Sets a socket's SO_SNDBUF or SO_RCVBUF (`option`) to hold at least
// `bytes`, or ends the process saying what the kernel allows; `what` is
// "Class::operation".
void set_socket_buffer(int fd, int option, std::uint32_t bytes, const char *what);
