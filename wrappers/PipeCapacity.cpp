/*
 * Resizes a pipe's kernel buffer and reads its size back through fcntl, ending the process when
 * either call fails. The setter finishes by calling the query function, so its result is the size
 * in force and not the size requested.
 */
#include "wrappers/PipeCapacity.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>

#include "wrappers/Failure.h"

namespace {

// Why the kernel refused a capacity, in the user's terms.
[[noreturn]] void refused_capacity(std::uint32_t bytes, int error, const char *what) {
    if (error == EPERM) {
        long limit = 0;
        // If the file cannot be read, the limit stays 0 and the message shows 0 bytes.
        std::ifstream("/proc/sys/fs/pipe-max-size") >> limit;
        fatal("%s: fcntl(F_SETPIPE_SZ) of %u bytes: %s (above pipe-max-size, "
              "%ld bytes, without CAP_SYS_RESOURCE, or past pipe-user-pages-hard)",
              what, bytes, std::strerror(error), limit);
    }
    if (error == EBUSY) {
        fatal("%s: fcntl(F_SETPIPE_SZ) of %u bytes: %s (the pipe holds more than that)", what,
              bytes, std::strerror(error));
    }
    fatal("%s: fcntl(F_SETPIPE_SZ) of %u bytes: %s", what, bytes, std::strerror(error));
}

}  // namespace

std::uint32_t set_pipe_capacity(int fd, std::uint32_t bytes, const char *what) {
    if (fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes)) == -1) {
        // errno is passed by value because reading the limit file may overwrite it before strerror
        // uses it.
        refused_capacity(bytes, errno, what);
    }
    const std::uint32_t capacity = pipe_capacity(fd, what);
    // A larger result is normal: with 4096-byte pages, a request for 5000 yields 8192 and passes.
    if (capacity < bytes) {
        fatal("%s: asked for %u bytes, the pipe holds %u", what, bytes, capacity);
    }
    return capacity;
}

std::uint32_t pipe_capacity(int fd, const char *what) {
    const int capacity = fcntl(fd, F_GETPIPE_SZ);
    if (capacity == -1) {
        char call[128];
        // A long `what` is cut to fit the 128 bytes, terminator included.
        std::snprintf(call, sizeof call, "%s: fcntl(F_GETPIPE_SZ)", what);
        fatal_system(call);
    }
    return static_cast<std::uint32_t>(capacity);
}
