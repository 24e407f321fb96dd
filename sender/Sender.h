#pragma once

#include <cstdint>

class Fifo;
class MessageBuffer;

// The measured work of a run: data messages into `fifo` until `run_time`
// milliseconds have passed (at least one, whatever the time), then the
// terminator. Returns the bytes written, terminator included.
double Sender(Fifo *fifo, std::uint32_t message_size, double run_time);

// The same into a buffer made beforehand, whose size is the message size,
// so that making it falls outside whatever interval the caller measures.
double Sender(Fifo *fifo, MessageBuffer &buffer, double run_time);
