#pragma once

#include <pthread.h>

// One thread of this process (pthread_create), which shares its memory:
// joined (pthread_join) before it is destroyed, so that nothing it uses can
// go while it runs. A thread that fails ends the whole process, as any
// failure does (see Failure.h).
class Thread {
public:
    Thread() = default;
    // Joins the thread if it still runs.
    ~Thread();

    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Runs function(argument) in a new thread; one at a time.
    void run(void *(*function)(void *), void *argument);
    // Waits for the thread to return, and gives what it returned.
    void *join();

private:
    pthread_t thread{};
    bool running = false;
};
