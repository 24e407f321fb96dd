#pragma once

#include <cstdint>
#include <memory>

// The one buffer that serves every message of a run. Its size comes straight
// from the command line, so getting the memory is allowed to fail: the
// process then ends with a message naming the size.
class MessageBuffer {
public:
    MessageBuffer(std::uint32_t size, const char *owner);

    unsigned char *data() { return bytes.get(); }
    std::uint32_t size() const { return length; }

private:
    std::unique_ptr<unsigned char[]> bytes;
    std::uint32_t length;
};
