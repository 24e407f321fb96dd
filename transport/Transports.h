#pragma once

// The transports by name, for the programs that let the user pick one.

#include <cstring>

#include "transport/FifoTransport.h"
#include "transport/FutexTransport.h"
#include "transport/MqTransport.h"
#include "transport/PipeTransport.h"
#include "transport/RingTransport.h"
#include "transport/SpinTransport.h"
#include "transport/TcpTransport.h"
#include "transport/Transport.h"
#include "transport/UnixSocketTransport.h"
#include "transport/VmspliceTransport.h"

enum class TransportKind { fifo, pipe, unix_socket, tcp, vmsplice, shm, spin, futex, mq };

inline constexpr const char *kTransportNames[] = {"fifo", "pipe", "unix",  "tcp", "vmsplice",
                                                  "shm",  "spin", "futex", "mq"};
// What a command line is told where it names none of them.
inline constexpr char kNotATransport[] =
    "not a transport (fifo, pipe, unix, tcp, vmsplice, shm, spin, futex or mq)";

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

// One transport of class T made with `settings`, and work(it).
template <typename T, typename Work>
auto made_with(const TransportSettings &settings, Work &work) {
    T transport(settings);
    return work(transport);
}

// Makes the transport `kind` with `settings` and returns work(it); the
// work is compiled once for each transport's class, so that its loops call
// the class's operations directly.
template <typename Work>
auto with_transport(TransportKind kind, const TransportSettings &settings, Work &&work) {
    switch (kind) {
    case TransportKind::fifo:
        return made_with<FifoTransport>(settings, work);
    case TransportKind::pipe:
        return made_with<PipeTransport>(settings, work);
    case TransportKind::unix_socket:
        return made_with<UnixSocketTransport>(settings, work);
    case TransportKind::tcp:
        return made_with<TcpTransport>(settings, work);
    case TransportKind::vmsplice:
        return made_with<VmspliceTransport>(settings, work);
    case TransportKind::spin:
        return made_with<SpinTransport>(settings, work);
    case TransportKind::futex:
        return made_with<FutexTransport>(settings, work);
    case TransportKind::mq:
        return made_with<MqTransport>(settings, work);
    case TransportKind::shm:
        break;
    }
    // shm, outside the switch, so that every path returns.
    return made_with<RingTransport>(settings, work);
}
