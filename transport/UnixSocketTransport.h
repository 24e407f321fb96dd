#pragma once

#include "transport/ByteStream.h"
#include "transport/Transport.h"

// A connected pair of AF_UNIX stream sockets (socketpair), one end
// inherited by the receiver, with write and read. The buffer setting is the
// sending socket's SO_SNDBUF, which alone bounds what a UNIX stream holds.
class UnixSocketTransport : public ByteStream {
public:
    explicit UnixSocketTransport(const TransportSettings &settings);
};
