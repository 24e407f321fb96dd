#pragma once

#include <cstdint>

class Fifo;

// Reads whole messages of `message_size` bytes from `fifo` until the
// terminator arrives.
void Receiver(Fifo *fifo, std::uint32_t message_size);
