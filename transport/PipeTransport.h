#pragma once

#include "transport/ByteStream.h"
#include "transport/Transport.h"

// An anonymous pipe (pipe(2)) whose reading end the receiver inherits, with
// write and read: the fifo's kernel path without a name.
class PipeTransport : public ByteStream {
public:
    explicit PipeTransport(const TransportSettings &settings);
};
