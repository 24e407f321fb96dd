#pragma once

#include <cstdint>

class Fifo;
class MessageBuffer;

// Reads whole messages of `message_size` bytes from `fifo` until the
// terminator arrives.
void Receiver(Fifo *fifo, std::uint32_t message_size);

// The same into a buffer made beforehand, whose size is the message size.
void Receiver(Fifo *fifo, MessageBuffer &buffer);
