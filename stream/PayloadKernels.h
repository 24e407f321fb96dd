#pragma once

// The per-message work of both programs, run once per message in the timed
// loop: vector code that goes at the speed of the memory at any length and
// any alignment of the message.

#include <cstddef>
#include <cstdint>

// Writes size bytes counting up from `first`, wrapping at 256.
void fill_counter(unsigned char *message, std::size_t size, unsigned char first);

// How many of the size bytes equal `byte`; always reads them all.
std::uint32_t count_bytes(const unsigned char *message, std::size_t size, unsigned char byte);

// The offset of the first of the size bytes that is not what fill_counter
// would have written there from `first`, or size when none is; reads them
// all where none is.
std::size_t find_wrong_counter_byte(const unsigned char *message, std::size_t size,
                                    unsigned char first);

// Writes what fill_counter would from `first`, the first 8 bytes replaced
// by `number`'s as memcpy lays them: a numbered message (size at least 8).
void fill_numbered(unsigned char *message, std::size_t size, unsigned char first,
                   std::uint64_t number);

// The offset of the first of the size bytes (at least 8) that is not what
// fill_numbered would have written there, or size when none is.
std::size_t find_wrong_numbered_byte(const unsigned char *message, std::size_t size,
                                     unsigned char first, std::uint64_t number);
