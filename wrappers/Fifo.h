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
    Fifo(const char *path, Process &reader);

    ~Fifo();

    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;

    void send(const void *buffer, std::uint32_t length);
    void receive(void *buffer, std::uint32_t length);

private:
    void require_named_pipe() const;

    bool writing;
    int fd;
};
