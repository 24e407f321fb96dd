#pragma once

#include "transport/ByteStream.h"
#include "transport/Transport.h"

// One TCP connection over the loopback address, 127.0.0.1 only, made
// before the fork: an ephemeral port listens only until this process's own
// connection to it is accepted, which is the only one accepted (any other
// that came first is closed unread); the receiver inherits the connecting
// end. The buffer setting is the sender's SO_SNDBUF and the receiver's
// SO_RCVBUF, both set before the connection is made.
class TcpTransport : public ByteStream {
public:
    explicit TcpTransport(const TransportSettings &settings);
};
