#pragma once

#include <cstdint>

// Gives the pipe whose end is `fd` room for at least `bytes`
// (F_SETPIPE_SZ), before any data moves, and returns the capacity the kernel
// chose: a power of two pages. A capacity the kernel refuses ends the
// process, saying why, after `what` ("Class::operation").
std::uint32_t set_pipe_capacity(int fd, std::uint32_t bytes, const char *what);

// What the pipe whose end is `fd` holds now (F_GETPIPE_SZ).
std::uint32_t pipe_capacity(int fd, const char *what);
