#include "wrappers/MessageBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unistd.h>

#include "wrappers/Failure.h"

namespace {

// aligned_alloc wants a multiple of the alignment. Rounded in 64 bits, since
// the largest sizes would wrap in 32; a size of 0 still gets a page, so that
// every buffer is a real allocation.
unsigned char *page_aligned(std::uint32_t size) {
    const long page_size = sysconf(_SC_PAGESIZE);
    const std::uint64_t page = page_size > 0 ? static_cast<std::uint64_t>(page_size) : 4096;
    const std::uint64_t pages = size == 0 ? 1 : (std::uint64_t{size} + page - 1) / page;
    const std::uint64_t bytes = pages * page;
    if (bytes > std::numeric_limits<std::size_t>::max()) {
        return nullptr;
    }
    return static_cast<unsigned char *>(
        std::aligned_alloc(static_cast<std::size_t>(page), static_cast<std::size_t>(bytes)));
}

}  // namespace

MessageBuffer::MessageBuffer(std::uint32_t size, const char *owner)
    : bytes(page_aligned(size)), length(size) {
    if (!bytes) {
        fatal("%s: cannot allocate a message buffer of %u bytes", owner, size);
    }
    std::memset(bytes.get(), 0, size);
}
