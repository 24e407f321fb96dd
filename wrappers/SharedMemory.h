#pragma once

#include <cstddef>

// A mapping of fresh memory shared with the child processes forked after it
// is made (shm_open, ftruncate, mmap and stat), unmapped on destruction.
// The named object behind it lives only while it is made: its name, under
// /dev/shm, new and unguessable, is unlinked as soon as the mapping is
// there, with signals held off meanwhile, so that no way a run ends can
// leave it behind. Every page is touched once here, before any run.
class SharedMemory {
public:
    explicit SharedMemory(std::size_t bytes);
    ~SharedMemory();

    SharedMemory(const SharedMemory &) = delete;
    SharedMemory &operator=(const SharedMemory &) = delete;

    unsigned char *data() const { return memory; }
    std::size_t size() const { return length; }

private:
    unsigned char *memory = nullptr;
    std::size_t length;
};
