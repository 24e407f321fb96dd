#pragma once

// What every transport (FifoTransport, PipeTransport, UnixSocketTransport,
// TcpTransport, VmspliceTransport, RingTransport) is given, and what it
// offers, so that one sending loop and one receiving loop serve them all:
//
// - It is made in the process that then forks the other end, before the
//   fork, and so holds both ends until each process has opened its own.
// - After the fork each process calls one of open_sending(peer) and
//   open_receiving(peer), which lets go of the other end; `peer` is the
//   Process of the other end where this process started it, watched
//   wherever a wait could otherwise last for ever, or nullptr in that child,
//   which dies with its parent (see Process.h).
// - The sending end: claim() gives the place where the next message is made
//   (waiting for room where the transport has to), send() passes it on.
//   finish() says the stream is over: a receiver still waiting for bytes
//   then meets end of file rather than waiting for ever.
// - The receiving end: receive() gives the next whole message, which stays
//   valid until release() gives its place back; or receive_into(place)
//   puts a copy of it at `place` at once, for a caller that passes it on
//   (straight from the kernel where the transport copies anyway).
// Every failure ends the process with a message "Class::operation: ..."; a
// peer that ends before the end of the stream is such a failure.

#include <cstdint>

class PrivateDirectory;
class Process;

// Ends the process for a peer that has ended before the end of the stream,
// with its status, in one form for every transport:
// "<owner>::<operation>: the <role> ended with status N before the end of
// the stream".
[[noreturn]] void peer_ended(Process &peer, const char *owner, const char *operation,
                             const char *role);

// Whether a peer has ended, for an end that met end of file: a process
// closes its descriptors a moment before its end can be seen, so this
// looks for up to 100 ms.
bool peer_has_ended(const Process &peer);

struct TransportSettings {
    std::uint32_t message_size = 0;
    // The bytes the transport holds between the ends: the pipe's capacity,
    // the socket's buffers or the ring's slots; 0 leaves the default.
    std::uint32_t buffer_bytes = 0;
    // One message at a time, each awaited, as round trips go: small writes
    // are sent at once rather than gathered (TCP_NODELAY).
    bool one_at_a_time = false;
    // Where a named pipe is made, under `name`; only the fifo needs them.
    PrivateDirectory *directory = nullptr;
    const char *name = "the_named_pipe";
};
