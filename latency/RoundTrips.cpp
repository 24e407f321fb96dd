#include "latency/RoundTrips.h"

#include <cstring>

#include "latency/Histogram.h"
#include "stream/MessageStream.h"
#include "wrappers/Failure.h"
#include "wrappers/Fifo.h"
#include "wrappers/MessageBuffer.h"
#include "wrappers/Moment.h"

void Echo(Fifo *incoming, Fifo *outgoing, std::uint32_t message_size) {
    MessageBuffer buffer(message_size, "Echo");
    for (;;) {
        incoming->receive(buffer.data(), message_size);
        // The terminator begins with its byte, so most messages need no
        // scan, which would add a pass over every message to the round trip.
        if (buffer.data()[0] == kTerminatorByte && is_terminator(buffer.data(), message_size)) {
            return;
        }
        outgoing->send(buffer.data(), message_size);
    }
}

namespace {

// Sends one message, takes it back and checks it; the moments around the
// transfer alone, so that making and checking the bytes are not timed.
class RoundTrip {
public:
    RoundTrip(Fifo *to_echo, Fifo *from_echo, std::uint32_t message_size)
        : to_echo(to_echo), from_echo(from_echo), size(message_size),
          sent(message_size, "RoundTrips"), received(message_size, "RoundTrips"),
          data(message_size) {}

    // Returns the moment the message was back; `started` gets the one
    // before it was written.
    Moment run(Moment *started) {
        data.fill(sent.data());
        *started = Moment::now();
        to_echo->send(sent.data(), size);
        from_echo->receive(received.data(), size);
        const Moment back = Moment::now();
        ++count;
        if (std::memcmp(sent.data(), received.data(), size) != 0) {
            fatal("RoundTrips: round trip %llu brought back other bytes than it sent: "
                  "something else is using the pipes",
                  static_cast<unsigned long long>(count));
        }
        return back;
    }

    void end() {
        fill_terminator(sent.data(), size);
        to_echo->send(sent.data(), size);
    }

    std::uint64_t done() const { return count; }

private:
    Fifo *to_echo;
    Fifo *from_echo;
    std::uint32_t size;
    MessageBuffer sent, received;
    DataMessages data;
    std::uint64_t count = 0;
};

}  // namespace

RoundTripRun RoundTrips(Fifo *to_echo, Fifo *from_echo, std::uint32_t message_size,
                        double warmup_ms, double run_time_ms, Histogram *histogram) {
    RoundTrip trip(to_echo, from_echo, message_size);
    Moment started = Moment::now();

    const Moment warmup_start = started;
    for (Moment back = warmup_start; back - warmup_start < warmup_ms;) {
        back = trip.run(&started);
    }
    const std::uint64_t warmup_round_trips = trip.done();

    // The clock is read twice per round trip and once more here; nothing
    // else but the two transfers, the fill and the check is in this loop.
    const Moment start = Moment::now();
    Moment back = start;
    do {
        back = trip.run(&started);
        histogram->record(static_cast<std::uint64_t>(back.nanoseconds_since(started)));
    } while (back - start < run_time_ms);

    trip.end();
    return {warmup_round_trips, back - start};
}
