#pragma once

// The transports by name, for the programs that let the user pick one.

#include <cstring>

#include "wrappers/FifoTransport.h"
#include "wrappers/PipeTransport.h"
#include "wrappers/RingTransport.h"
#include "wrappers/TcpTransport.h"
#include "wrappers/Transport.h"
#include "wrappers/UnixSocketTransport.h"
#include "wrappers/VmspliceTransport.h"

enum class TransportKind { fifo, pipe, unix_socket, tcp, vmsplice, shm };

inline constexpr const char *kTransportNames[] = {"fifo", "pipe", "unix", "tcp", "vmsplice", "shm"};
inline constexpr char kTransportList[] = "fifo, pipe, unix, tcp, vmsplice or shm";

// False where `name` is none of kTransportNames.
inline bool transport_named(const char *name, TransportKind *kind) {
    int index = 0;
    for (const char *known : kTransportNames) {
        if (std::strcmp(name, known) == 0) {
            *kind = static_cast<TransportKind>(index);
            return true;
        }
        ++index;
    }
    return false;
}

// Makes the transport `kind` with `settings` and returns work(it); the
// work is compiled once for each transport's class, so that its loops call
// the class's operations directly.
template <typename Work>
auto with_transport(TransportKind kind, const TransportSettings &settings, Work &&work) {
    switch (kind) {
    case TransportKind::fifo: {
        FifoTransport transport(settings);
        return work(transport);
    }
    case TransportKind::pipe: {
        PipeTransport transport(settings);
        return work(transport);
    }
    case TransportKind::unix_socket: {
        UnixSocketTransport transport(settings);
        return work(transport);
    }
    case TransportKind::tcp: {
        TcpTransport transport(settings);
        return work(transport);
    }
    case TransportKind::vmsplice: {
        VmspliceTransport transport(settings);
        return work(transport);
    }
    case TransportKind::shm:
        break;
    }
    // shm, outside the switch, so that every path returns.
    RingTransport transport(settings);
    return work(transport);
}
