#pragma once

#include <cstdint>

// The one environment variable pelkin reads: PELKIN_PIPE_SIZE, the capacity
// to give the pipe before the clock starts. Unset, the pipe keeps the
// kernel's default and no call is made for it.
inline constexpr char kPipeCapacityVariable[] = "PELKIN_PIPE_SIZE";

// The kernel rounds a capacity up to a power of two pages; this is the
// largest power of two that the int of fcntl's result can hold.
inline constexpr std::uint32_t kLargestPipeCapacity = 1U << 30;

// A capacity is a positive count of bytes (ByteCount.h: 64K, 1MiB) of at
// most kLargestPipeCapacity. Returns nullptr and stores the bytes, or says
// why the text is none.
const char *parse_pipe_capacity(const char *text, std::uint32_t *bytes);

// The capacity PELKIN_PIPE_SIZE asks for, or 0 where it is unset. A value
// that is not a capacity ends the process with a message naming it.
std::uint32_t requested_pipe_capacity(const char *program);
