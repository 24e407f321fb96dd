#include "wrappers/Fifo.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wrappers/Failure.h"
#include "wrappers/Process.h"

Fifo::Fifo(const char *path, Direction direction)
    : writing(direction == Direction::writing),
      fd(open(path, writing ? O_WRONLY : O_RDONLY)) {
    if (fd == -1) {
        fatal_system("Fifo::Fifo: open()");
    }
    require_named_pipe();
}

Fifo::Fifo(const char *path, Process &reader) : writing(true), fd(-1) {
    // A non-blocking open of the writing end fails with ENXIO until some
    // process has the reading end open; retrying lets us notice a reader
    // that is gone instead of blocking for it forever.
    const timespec pause{0, 1000 * 1000};
    while ((fd = open(path, O_WRONLY | O_NONBLOCK)) == -1) {
        if (errno != ENXIO) {
            fatal_system("Fifo::Fifo: open()");
        }
        if (!reader.running()) {
            fatal("Fifo::Fifo: the reader ended before opening %s", path);
        }
        nanosleep(&pause, nullptr);
    }
    require_named_pipe();
    // From here on writes must block while the pipe is full.
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        fatal_system("Fifo::Fifo: fcntl()");
    }
}

Fifo::~Fifo() { close(fd); }

void Fifo::require_named_pipe() const {
    // Anything else under the pipe's name (a regular file, say) must not be
    // written over or read as a stream.
    struct stat status {};
    if (fstat(fd, &status) == -1) {
        fatal_system("Fifo::Fifo: fstat()");
    }
    if (!S_ISFIFO(status.st_mode)) {
        fatal("Fifo::Fifo: not a named pipe");
    }
}

void Fifo::send(const void *buffer, std::uint32_t length) {
    if (!writing) {
        fatal("Fifo::send: no writing in fifo");
    }
    const auto *position = static_cast<const unsigned char *>(buffer);
    std::uint32_t remaining = length;
    while (remaining != 0) {
        const ssize_t written = write(fd, position, remaining);
        if (written == -1) {
            fatal_system("Fifo::send: write()");
        }
        position += written;
        remaining -= static_cast<std::uint32_t>(written);
    }
}

void Fifo::receive(void *buffer, std::uint32_t length) {
    if (writing) {
        fatal("Fifo::receive: no reading in fifo");
    }
    auto *position = static_cast<unsigned char *>(buffer);
    std::uint32_t remaining = length;
    while (remaining != 0) {
        const ssize_t count = read(fd, position, remaining);
        if (count == -1) {
            fatal_system("Fifo::receive: read()");
        }
        if (count == 0) {
            // Every writer has gone: the rest of the message will never come.
            fatal("Fifo::receive: end of file after %u of %u bytes", length - remaining,
                  length);
        }
        position += count;
        remaining -= static_cast<std::uint32_t>(count);
    }
}
