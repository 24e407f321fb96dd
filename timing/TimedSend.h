#pragma once

// The timed loop and the report of a run, shared by pelkin and by its raw
// pipe reference, so that the two measure in exactly the same way and their
// ratio is what each puts into its messages. Neither depends on the stream's
// format or kernels: the caller makes the messages.

#include <cstdint>

#include "wrappers/Fifo.h"
#include "wrappers/Moment.h"

// Makes a message with `make` where `end` gives it room (end.claim()) and
// sends it whole (end.send()), reading the clock after every
// `messages_per_reading` messages, until `run_time` milliseconds have passed
// since this call began (at least that many messages whatever the time, and
// the last may end after it; a run time that is not a number stops after
// them). Then makes one last message with `make_last`
// and sends it. Returns the bytes sent, the last message included:
// (messages + 1) × size, in floating point so it cannot overflow.
template <typename End, typename MakeMessage, typename MakeLast>
double send_timed(End &end, std::uint32_t size, double run_time, std::uint64_t messages_per_reading,
                  MakeMessage make, MakeLast make_last) {
    std::uint64_t messages = 0;
    const Moment start = Moment::now();
    do {
        for (std::uint64_t i = 0; i < messages_per_reading; ++i) {
            make(end.claim());
            end.send();
        }
        messages += messages_per_reading;
    } while (Moment::now() - start < run_time);
    make_last(end.claim());
    end.send();
    return (static_cast<double>(messages) + 1.0) * static_cast<double>(size);
}

// The same through a Fifo, every message made in `message`, the clock read
// after each.
template <typename MakeMessage, typename MakeLast>
double send_timed(Fifo &fifo, unsigned char *message, std::uint32_t size, double run_time,
                  MakeMessage make, MakeLast make_last) {
    struct OneBuffer {
        Fifo &fifo;
        unsigned char *message;
        std::uint32_t size;
        unsigned char *claim() { return message; }
        void send() { fifo.send(message, size); }
    } end{fifo, message, size};
    return send_timed(end, size, run_time, 1, make, make_last);
}
