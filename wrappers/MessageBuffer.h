#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

// The one buffer that serves every message of a run. Its size comes straight
// from the command line, so getting the memory is allowed to fail: the
// process then ends with a message naming the size.
//
// The buffer starts on a page boundary. The kernel copies pipe data between
// its own page-aligned buffers and ours, and on x86 that copy runs many times
// slower when the two sides sit at different small offsets within a page.
//
// Every page is touched once when the buffer is made. The first touch of a
// page costs a fault and the kernel's zeroing of it; left to the first
// message, that falls inside the measured run, and at 16 MiB it took 5-8%
// of a 250 ms run. Made before the clock starts, the buffer costs nothing.
class MessageBuffer {
public:
    MessageBuffer(std::uint32_t size, const char *owner);

    unsigned char *data() { return bytes.get(); }
    std::uint32_t size() const { return length; }

private:
    struct Free {
        void operator()(unsigned char *memory) const { std::free(memory); }
    };

    std::unique_ptr<unsigned char[], Free> bytes;
    std::uint32_t length;
};
