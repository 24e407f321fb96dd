#pragma once

#include <cstddef>

// A mapping of fresh memory shared with the child processes forked after it
// is made (shm_open, ftruncate, mmap and stat), unmapped on destruction.
// The named object behind it is named only for a moment: its name, under
// /dev/shm, new and unguessable, is unlinked at once after shm_open, before
// the object is sized and mapped, with signals held off meanwhile, so that
// only a SIGKILL in between can leave it; the first object a process makes
// first removes such names of runs that have ended (see StaleNames.h).
// Every page is touched once here, before any run.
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
