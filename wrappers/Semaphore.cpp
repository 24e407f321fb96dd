/*
 * Wraps an unnamed POSIX semaphore so that a caller sees only success or, from the timed P(), a
 * timeout: interrupted waits are resumed, and other wait errors end the process.
 */
#include "wrappers/Semaphore.h"

#include <cerrno>
#include <ctime>

#include "wrappers/Failure.h"

Semaphore::Semaphore(unsigned value) {
    if (sem_init(&semaphore, 1, value) == -1) {
        fatal_system("Semaphore::Semaphore: sem_init()");
    }
}

Semaphore::~Semaphore() { sem_destroy(&semaphore); }

void Semaphore::P() {
    while (sem_wait(&semaphore) == -1) {
        if (errno != EINTR) {
            fatal_system("Semaphore::P: sem_wait()");
        }
    }
}

bool Semaphore::P(long milliseconds) {
    // A count already above zero is taken without reading the clock.
    if (sem_trywait(&semaphore) == 0) {
        return true;
    }
    if (errno != EAGAIN && errno != EINTR) {
        fatal_system("Semaphore::P: sem_trywait()");
    }
    timespec until{};
    if (clock_gettime(CLOCK_MONOTONIC, &until) == -1) {
        fatal_system("Semaphore::P: clock_gettime()");
    }
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += milliseconds % 1000 * 1000000;
    // For 1500 ms from 10.7 s, the sums are 11 s and 1200000000 ns, carried to 12 s and 200000000
    // ns.
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    // The deadline is absolute, so a retry after EINTR does not lengthen the wait.
    while (sem_clockwait(&semaphore, CLOCK_MONOTONIC, &until) == -1) {
        if (errno == ETIMEDOUT) {
            return false;
        }
        if (errno != EINTR) {
            fatal_system("Semaphore::P: sem_clockwait()");
        }
    }
    return true;
}

void Semaphore::V() {
    if (sem_post(&semaphore) == -1) {
        fatal_system("Semaphore::V: sem_post()");
    }
}
