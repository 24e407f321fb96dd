#pragma once

#include <cstdint>

class Process;

// One open end of an existing named pipe. Moves whole buffers: send returns
// once every byte is written, receive once the buffer is full. Owns its
// descriptor, so it cannot be copied.
class Fifo {
public:
    enum class Direction { reading, writing };

    // Opens `path`, waiting as a named pipe does until the other end is
    // opened too. Ends the process if the path is not a named pipe.
    Fifo(const char *path, Direction direction);

    // Opens the writing end, but waits for a reader only while `reader`
    // still runs: a reader that ended before opening would never come.
    // Likewise send waits for room in a full pipe only while `reader` runs:
    // a third process that holds the pipe open would keep the write from
    // failing when the reader is gone. For that this end handles SIGCHLD,
    // and keeps it unblocked, until it is closed, so there may be one such
    // Fifo per process.
    Fifo(const char *path, Process &reader);

    // Opens the reading end at once, without waiting for a writer, so that
    // a writer that never comes cannot hold this process in the open; a
    // receive before any writer has opened the pipe meets end of file.
    // Reads then block as on any reading end.
    struct ReadingAtOnce {};
    Fifo(const char *path, ReadingAtOnce);

    ~Fifo();

    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;

    void send(const void *buffer, std::uint32_t length);
    void receive(void *buffer, std::uint32_t length);

    // For a caller that says itself how its peer ended: send, but false
    // where the reader has gone (its end closed, seen as EPIPE where SIGPIPE
    // is ignored, or the watched reader ended); receive, but the bytes read
    // before end of file where it comes first, the length otherwise.
    bool send_unless_reader_gone(const void *buffer, std::uint32_t length);
    std::uint32_t receive_until_end(void *buffer, std::uint32_t length);

    // Gives the pipe room for at least `bytes` (F_SETPIPE_SZ), before any
    // data moves, and returns the capacity the kernel chose: a power of two
    // pages. A capacity the kernel refuses ends the process, saying why.
    std::uint32_t set_capacity(std::uint32_t bytes);

    // Closes this end now rather than on destruction, so that the other end
    // meets end of file once it has read everything sent.
    void close();

private:
    enum class Sent { whole, closed, reader_ended };
    Sent write_whole(const void *buffer, std::uint32_t length);

    [[noreturn]] void open_failed() const;
    void require_named_pipe() const;
    void block_while_reader_runs(const char *what);

    bool writing;
    int fd;
    Process *reader = nullptr;
};
