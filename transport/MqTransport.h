#pragma once

#include <cstdint>
#include <mqueue.h>
#include <optional>

#include "transport/Transport.h"
#include "wrappers/MessageBuffer.h"

class Process;

// A POSIX message queue (mq_open, mq_send, mq_receive): the kernel's own
// message transport, each of the stream's messages one message of the
// queue, copied in by the sender's call and out by the receiver's. The
// queue is made under a new private name, which is unlinked at once with
// signals held meanwhile, so that nothing is left under /dev/mqueue; both
// processes then hold it through the descriptor they share.
//
// The queue holds kMostMessages messages, or fewer where the system's
// limits allow no more, or the buffer setting's bytes where given; at least
// two. A size or depth the system refuses ends the process with a message
// naming the limit that refused it and how to raise it, never a split of
// the messages: the message size above /proc/sys/fs/mqueue/msgsize_max or
// the depth above msg_max (for a process without CAP_SYS_RESOURCE), a
// message above the kernel's 16 MiB, or a queue above RLIMIT_MSGQUEUE,
// the bytes all of this user's queues may hold (for root too).
class MqTransport {
public:
    // The depth where the limits allow it: the kernel's default msg_max,
    // which every process may have.
    static constexpr long kMostMessages = 10;

    explicit MqTransport(const TransportSettings &settings);
    ~MqTransport();

    MqTransport(const MqTransport &) = delete;
    MqTransport &operator=(const MqTransport &) = delete;

    void open_sending(Process *receiver);
    void open_receiving(Process *sender);

    unsigned char *claim() { return buffer->data(); }
    void send();
    // Every message is a message of the queue: there are no bytes to wait for.
    void finish() {}
    const unsigned char *receive() {
        receive_into(buffer->data());
        return buffer->data();
    }
    void release() {}
    void receive_into(unsigned char *place);

    long depth() const { return messages; }

private:
    void open_end(Process *other, const char *operation);

    std::uint32_t size;
    long messages = 0;
    mqd_t queue;
    Process *peer = nullptr;
    std::optional<MessageBuffer> buffer;
};
