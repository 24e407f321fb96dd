#pragma once

#include <cstdint>

class Fifo;

// The measured work of a run: data messages into `fifo` until `run_time`
// milliseconds have passed (at least one, whatever the time), then the
// terminator. Returns the bytes written, terminator included.
double Sender(Fifo *fifo, std::uint32_t message_size, double run_time);
