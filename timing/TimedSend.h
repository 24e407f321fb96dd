#pragma once

// The timed loop and the report of a run, shared by pelkin and by its raw
// pipe reference, so that the two measure in exactly the same way and their
// ratio is what each puts into its messages. Neither depends on the stream's
// format or kernels: the caller makes the messages.

#include <cstdint>

#include "wrappers/Fifo.h"
#include "wrappers/Moment.h"

// Makes a message with `make` and sends it whole, then reads the clock,
// until `run_time` milliseconds have passed since this call began (at least
// one message whatever the time, and the last may end after it; a run time
// that is not a number stops after one). Then makes one last message with
// `make_last` and sends it. Returns the bytes sent, the last message
// included: (messages + 1) × size, in floating point so it cannot overflow.
template <typename MakeMessage, typename MakeLast>
double send_timed(Fifo &fifo, unsigned char *message, std::uint32_t size, double run_time,
                  MakeMessage make, MakeLast make_last) {
    std::uint64_t messages = 0;
    const Moment start = Moment::now();
    do {
        ++messages;
        make(message);
        fifo.send(message, size);
    } while (Moment::now() - start < run_time);
    make_last(message);
    fifo.send(message, size);
    return (static_cast<double>(messages) + 1.0) * static_cast<double>(size);
}
