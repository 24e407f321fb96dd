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
