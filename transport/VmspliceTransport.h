#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/ByteStream.h"
#include "transport/Transport.h"

// A pipe into which the sender gives each message's pages with vmsplice,
// so that the kernel takes references to them instead of copying them in;
// the receiver reads them out as from any pipe. The pipe then refers to the
// sender's own memory until the reader has copied it out, so a page may be
// made again only once the pipe can no longer hold it: the sender turns
// through a ring of messages whose bytes reach at least the pipe's capacity
// (F_GETPIPE_SZ, after the buffer setting) plus one message. A pipe never
// holds more than its capacity of the newest bytes written, so by the time
// the ring comes round to a message, the pipe holds none of it.
class VmspliceTransport : public ByteStream {
public:
    explicit VmspliceTransport(const TransportSettings &settings);

    // With a ring of `messages` messages in place of the one the rule asks
    // for, fewer if smaller: how a test shows what breaking it does.
    VmspliceTransport(const TransportSettings &settings, std::uint32_t messages);

    ~VmspliceTransport();

    void open_sending(Process *receiver);

    unsigned char *claim() { return ring + static_cast<std::size_t>(next) * size; }
    void send();

private:
    std::uint32_t ring_messages;
    unsigned char *ring = nullptr;
    std::size_t ring_bytes = 0;
    std::uint32_t next = 0;
};
