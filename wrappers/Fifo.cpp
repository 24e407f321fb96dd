#include "wrappers/Fifo.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wrappers/Failure.h"
#include "wrappers/PipeCapacity.h"
#include "wrappers/Process.h"

Fifo::Fifo(const char *path, Direction direction)
    : writing(direction == Direction::writing), fd(open(path, writing ? O_WRONLY : O_RDONLY)) {
    if (fd == -1) {
        open_failed();
    }
    require_named_pipe();
}

namespace {

// The writing end of the one Fifo that watches its reader, for the handler.
volatile sig_atomic_t watched_fd = -1;
struct sigaction previous_sigchld {};
sigset_t previous_mask;

void set_nonblocking(int fd, bool nonblocking, const char *what) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 ||
        fcntl(fd, F_SETFL, nonblocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == -1) {
        fatal_system(what);
    }
}

// The reader has ended (or someone sent a stray SIGCHLD). A write blocked on
// a full pipe is woken by the signal and, restarted, finds the end
// non-blocking: it returns instead of waiting for a reader that is gone.
void reader_may_have_ended(int) {
    const int saved_errno = errno;
    const int fd = watched_fd;
    if (fd != -1) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags != -1) {
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
    }
    errno = saved_errno;
}

}  // namespace

Fifo::Fifo(const char *path, Process &reader) : writing(true), fd(-1), reader(&reader) {
    // A non-blocking open of the writing end fails with ENXIO until some
    // process has the reading end open; retrying lets us notice a reader
    // that is gone instead of blocking for it forever.
    const timespec pause{0, 1000 * 1000};
    while ((fd = open(path, O_WRONLY | O_NONBLOCK)) == -1) {
        if (errno != ENXIO) {
            open_failed();
        }
        if (!reader.running()) {
            fatal("Fifo::Fifo: the reader ended before opening %s", path);
        }
        nanosleep(&pause, nullptr);
    }
    require_named_pipe();
    // Writes stay blocking, so a pipe with room costs no more than before;
    // the handler makes them return once the reader has ended, which a
    // third process holding the pipe open would otherwise hide. Polling the
    // pipe for room instead would slow every later write on it: once a pipe
    // has been polled, the kernel wakes its reader on each write.
    watched_fd = fd;
    struct sigaction action {};
    action.sa_handler = reader_may_have_ended;
    sigemptyset(&action.sa_mask);
    // Restarted calls: the wait for the reader must not fail on the signal.
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    if (sigaction(SIGCHLD, &action, &previous_sigchld) == -1) {
        fatal_system("Fifo::Fifo: sigaction()");
    }
    // A caller may have left SIGCHLD blocked, as the mask survives exec; the
    // handler would then never run, and a full pipe held open by a third
    // process would keep this end waiting for ever.
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    if (sigprocmask(SIG_UNBLOCK, &child_signal, &previous_mask) == -1) {
        fatal_system("Fifo::Fifo: sigprocmask()");
    }
    block_while_reader_runs("Fifo::Fifo: fcntl()");
}

Fifo::Fifo(const char *path, ReadingAtOnce)
    : writing(false), fd(open(path, O_RDONLY | O_NONBLOCK)) {
    if (fd == -1) {
        fatal_system("Fifo::Fifo: open()");
    }
    require_named_pipe();
    set_nonblocking(fd, false, "Fifo::Fifo: fcntl()");
}

Fifo::~Fifo() { close(); }

void Fifo::close() {
    if (fd == -1) {
        return;
    }
    if (reader != nullptr) {
        watched_fd = -1;
        sigaction(SIGCHLD, &previous_sigchld, nullptr);
        sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    }
    ::close(fd);
    fd = -1;
}

void Fifo::block_while_reader_runs(const char *what) {
    set_nonblocking(fd, false, what);
    // Looked at only now, so that an end the handler saw before is not lost.
    if (reader->ended()) {
        set_nonblocking(fd, true, what);
    }
}

void Fifo::open_failed() const {
    // A directory cannot be opened for writing; it is no more a named pipe
    // than anything else that the reading end turns down after opening.
    if (errno == EISDIR) {
        fatal("Fifo::Fifo: not a named pipe");
    }
    fatal_system("Fifo::Fifo: open()");
}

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

Fifo::Sent Fifo::write_whole(const void *buffer, std::uint32_t length) {
    if (!writing) {
        fatal("Fifo::send: no writing in fifo");
    }
    const auto *position = static_cast<const unsigned char *>(buffer);
    std::uint32_t remaining = length;
    while (remaining != 0) {
        const ssize_t written = write(fd, position, remaining);
        if (written == -1) {
            // A full pipe, and the end made non-blocking by the handler.
            if (errno == EAGAIN && reader != nullptr) {
                if (reader->ended()) {
                    return Sent::reader_ended;
                }
                // The signal came from elsewhere.
                block_while_reader_runs("Fifo::send: fcntl()");
                continue;
            }
            if (errno == EPIPE) {
                return Sent::closed;
            }
            fatal_system("Fifo::send: write()");
        }
        position += written;
        remaining -= static_cast<std::uint32_t>(written);
    }
    return Sent::whole;
}

void Fifo::send(const void *buffer, std::uint32_t length) {
    switch (write_whole(buffer, length)) {
    case Sent::whole:
        return;
    case Sent::reader_ended:
        fatal("Fifo::send: the reader ended with status %d before the end of the stream",
              reader->wait());
    case Sent::closed:
        break;
    }
    errno = EPIPE;
    fatal_system("Fifo::send: write()");
}

bool Fifo::send_unless_reader_gone(const void *buffer, std::uint32_t length) {
    return write_whole(buffer, length) == Sent::whole;
}

std::uint32_t Fifo::receive_until_end(void *buffer, std::uint32_t length) {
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
            break;
        }
        position += count;
        remaining -= static_cast<std::uint32_t>(count);
    }
    return length - remaining;
}

void Fifo::receive(void *buffer, std::uint32_t length) {
    const std::uint32_t received = receive_until_end(buffer, length);
    if (received != length) {
        // Every writer has gone: the rest of the message will never come.
        fatal("Fifo::receive: end of file after %u of %u bytes", received, length);
    }
}

std::uint32_t Fifo::set_capacity(std::uint32_t bytes) {
    return set_pipe_capacity(fd, bytes, "Fifo::set_capacity");
}
