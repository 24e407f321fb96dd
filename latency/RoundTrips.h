#pragma once

// The two loops of pelkin-latency, written once for every transport (see
// transport/Transport.h), one transport each way.

#include <cstdint>

#include "latency/Histogram.h"
#include "stream/MessageStream.h"
#include "stream/NumberedMessages.h"
#include "wrappers/Failure.h"
#include "wrappers/Moment.h"

// The echo's side: takes each whole message from `incoming`, straight into
// the room `outgoing` gives, and sends it back as it is, until the
// terminator, which it keeps.
template <typename Transport>
void Echo(Transport &incoming, Transport &outgoing, std::uint32_t message_size) {
    for (;;) {
        unsigned char *message = outgoing.claim();
        incoming.receive_into(message);
        // The terminator begins with its byte, so most messages need no
        // scan, which would add a pass over every message to the round trip.
        if (message[0] == kTerminatorByte && is_terminator(message, message_size)) {
            return;
        }
        outgoing.send();
    }
}

struct RoundTripRun {
    std::uint64_t warmup_round_trips;
    double measured_ms;  // from the first counted round trip's start to the last one's end
    double cpu_s = 0;    // the CPU time both ends used meanwhile, as cpu_time() gives it
};

namespace round_trips {

// Sends one numbered message, takes it back and checks it; the moments around the
// transfer alone, so that making and checking the bytes are not timed.
template <typename Transport>
class RoundTrip {
public:
    RoundTrip(Transport &to_echo, Transport &from_echo, std::uint32_t message_size)
        : to_echo(to_echo), from_echo(from_echo), size(message_size), data(message_size),
          expected(message_size) {}

    // Returns the moment the message was back; `started` gets the one
    // before it was written.
    Moment run(Moment *started) {
        data.fill(to_echo.claim());
        *started = Moment::now();
        to_echo.send();
        const unsigned char *received = from_echo.receive();
        const Moment back = Moment::now();
        ++count;
        if (expected.check(received) != size) {
            fatal("RoundTrips: round trip %llu brought back other bytes than it sent: "
                  "something else is using the pipes",
                  static_cast<unsigned long long>(count));
        }
        from_echo.release();
        return back;
    }

    void end() {
        fill_terminator(to_echo.claim(), size);
        to_echo.send();
    }

    std::uint64_t done() const { return count; }

private:
    Transport &to_echo;
    Transport &from_echo;
    std::uint32_t size;
    NumberedMessages data;
    // Each message holds its number and fresh counter bytes, so the one
    // that comes back must be the next: a stale, torn or stray reply shows,
    // at every size.
    ExpectedNumberedMessages expected;
    std::uint64_t count = 0;
};

}  // namespace round_trips

// The initiator's side, one message at a time: fresh counter bytes out on
// `to_echo`, the whole message back from `from_echo` and checked to be what
// was sent (anything else ends the process: something else is on the
// pipes). Round trips for `warmup_ms` are not counted; then each is timed,
// from just before the write to just after the read, into `histogram`
// until `run_time_ms` have passed (at least one). Ends with the terminator.
// cpu_time() gives the CPU seconds both ends have used so far, read once
// before the counted round trips and once after them.
template <typename Transport, typename CpuTime>
RoundTripRun RoundTrips(Transport &to_echo, Transport &from_echo, std::uint32_t message_size,
                        double warmup_ms, double run_time_ms, Histogram *histogram,
                        CpuTime cpu_time) {
    round_trips::RoundTrip<Transport> trip(to_echo, from_echo, message_size);
    Moment started = Moment::now();

    const Moment warmup_start = started;
    for (Moment back = warmup_start; back - warmup_start < warmup_ms;) {
        back = trip.run(&started);
    }
    const std::uint64_t warmup_round_trips = trip.done();

    // The clock is read twice per round trip and once more here; nothing
    // else but the two transfers, the fill and the check is in this loop.
    const double cpu_before = cpu_time();
    const Moment start = Moment::now();
    Moment back = start;
    do {
        back = trip.run(&started);
        histogram->record(static_cast<std::uint64_t>(back.nanoseconds_since(started)));
    } while (back - start < run_time_ms);
    const double cpu_after = cpu_time();

    trip.end();
    return {warmup_round_trips, back - start, cpu_after - cpu_before};
}

// The same where the CPU time is not wanted.
template <typename Transport>
RoundTripRun RoundTrips(Transport &to_echo, Transport &from_echo, std::uint32_t message_size,
                        double warmup_ms, double run_time_ms, Histogram *histogram) {
    return RoundTrips(to_echo, from_echo, message_size, warmup_ms, run_time_ms, histogram,
                      [] { return 0.0; });
}
