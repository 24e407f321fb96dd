#pragma once

#include <cstdint>

// The one environment variable pelkin reads: PELKIN_PIPE_SIZE, the capacity
// to give the pipe before the clock starts. Unset, the pipe keeps the
// kernel's default and no call is made for it.
inline constexpr char kPipeCapacityVariable[] = "PELKIN_PIPE_SIZE";

// A capacity is a whole positive number of bytes, with K (1024) or M
// (1048576) allowed as a suffix, of at most kLargestPipeCapacity. Returns
// nullptr and stores the bytes, or says why the text is none.
const char *parse_pipe_capacity(const char *text, std::uint32_t *bytes);

// The kernel rounds a capacity up to a power of two pages; this is the
// largest power of two that the int of fcntl's result can hold.
inline constexpr std::uint32_t kLargestPipeCapacity = 1U << 30;

// The capacity PELKIN_PIPE_SIZE asks for, or 0 where it is unset. A value
// that is not a capacity ends the process with a message naming it.
std::uint32_t requested_pipe_capacity(const char *program);

// Gives the pipe whose end is `fd` room for at least `bytes`
// (F_SETPIPE_SZ), before any data moves, and returns the capacity the kernel
// chose: a power of two pages. A capacity the kernel refuses ends the
// process, saying why, after `what` ("Class::operation").
std::uint32_t set_pipe_capacity(int fd, std::uint32_t bytes, const char *what);

// What the pipe whose end is `fd` holds now (F_GETPIPE_SZ).
std::uint32_t pipe_capacity(int fd, const char *what);
