/*
 * Starts and joins one POSIX thread at a time; `running` ties the calls together: run() sets it,
 * join() clears it, and the destructor joins only while it is set.
 */
#include "wrappers/Thread.h"

#include <cstring>

#include "wrappers/Failure.h"

Thread::~Thread() {
    if (running) {
        join();
    }
}

void Thread::run(void *(*function)(void *), void *argument) {
    if (running) {
        fatal("Thread::run: a thread already runs");
    }
    // pthreads give their error as the result, not in errno.
    const int error = pthread_create(&thread, nullptr, function, argument);
    if (error != 0) {
        fatal("Thread::run: pthread_create(): %s", std::strerror(error));
    }
    // Set only once pthread_create has succeeded, so that join() never gets an unfilled handle.
    running = true;
}

void *Thread::join() {
    if (!running) {
        fatal("Thread::join: no thread runs");
    }
    void *result = nullptr;
    const int error = pthread_join(thread, &result);
    if (error != 0) {
        fatal("Thread::join: pthread_join(): %s", std::strerror(error));
    }
    running = false;
    return result;
}
