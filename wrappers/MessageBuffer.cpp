#include "wrappers/MessageBuffer.h"

#include <new>

#include "wrappers/Failure.h"

MessageBuffer::MessageBuffer(std::uint32_t size, const char *owner)
    // Left uninitialised: every byte is written before it is sent or read.
    : bytes(new (std::nothrow) unsigned char[size]), length(size) {
    if (!bytes) {
        fatal("%s: cannot allocate a message buffer of %u bytes", owner, size);
    }
}
