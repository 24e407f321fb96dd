#pragma once

// The work pelkin's stream requires of every message, written apart from
// the stream's own kernels so that the reference does not measure what it
// is a reference for: counter bytes into every message, and every received
// byte compared with the terminator's. Each is done by the fastest means at
// hand here, AVX2 where the processor has it.

#include <cstddef>
#include <cstdint>

// Writes size bytes counting up from `first`, wrapping at 256. The message
// starts on a 32-byte boundary.
void write_counter_bytes(unsigned char *message, std::size_t size, unsigned char first);

// How many of the size bytes are '*'; reads them all.
std::uint64_t count_star_bytes(const unsigned char *message, std::size_t size);
