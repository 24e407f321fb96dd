#pragma once

#include <semaphore.h>

// A counting semaphore shared between processes (sem_init with pshared),
// made in place in memory they share, such as a SharedMemory, by the
// process that forks the others; destroyed (sem_destroy) by it once they
// have ended. Taking and giving back cost no system call while the count
// allows it, and no waiter sleeps.
class Semaphore {
public:
    explicit Semaphore(unsigned value);
    ~Semaphore();

    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    // Takes one, waiting as long as it takes (sem_wait).
    void P();
    // Takes one, waiting at most `milliseconds`; false if none came by then.
    bool P(long milliseconds);
    // Gives one back, waking a waiter (sem_post).
    void V();

private:
    sem_t semaphore;
};
