#pragma once

#include <cstdint>

class Fifo;
class Histogram;

// The echo's side: reads each whole message from `incoming` and writes it
// back on `outgoing` as it is, until the terminator, which it keeps.
void Echo(Fifo *incoming, Fifo *outgoing, std::uint32_t message_size);

struct RoundTripRun {
    std::uint64_t warmup_round_trips;
    double measured_ms;  // from the first counted round trip's start to the last one's end
};

// The initiator's side, one message at a time: fresh counter bytes out on
// `to_echo`, the whole message back from `from_echo` and checked to be what
// was sent (anything else ends the process: something else is on the
// pipes). Round trips for `warmup_ms` are not counted; then each is timed,
// from just before the write to just after the read, into `histogram`
// until `run_time_ms` have passed (at least one). Ends with the terminator.
RoundTripRun RoundTrips(Fifo *to_echo, Fifo *from_echo, std::uint32_t message_size,
                        double warmup_ms, double run_time_ms, Histogram *histogram);
