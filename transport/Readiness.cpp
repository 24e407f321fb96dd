/*
 * Lets the receiver tell the sender, across a fork, that it is ready. The object must exist before
 * the fork; then one process calls announce() and the other await(), once each, as both use up the
 * pipe. A receiver that dies early shows as an end of file instead of the byte.
 */
#include "transport/Readiness.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "wrappers/Failure.h"
#include "wrappers/Process.h"

Readiness::Readiness() {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) == -1) {
        fatal_system("Readiness::Readiness: pipe2()");
    }
    reading = ends[0];
    writing = ends[1];
}

Readiness::~Readiness() {
    // -1 marks an end that announce() or await() has closed already.
    if (reading != -1) {
        close(reading);
    }
    if (writing != -1) {
        close(writing);
    }
}

void Readiness::announce() {
    close(reading);
    reading = -1;
    const char ready = 1;
    while (write(writing, &ready, 1) != 1) {
        if (errno != EINTR) {
            fatal_system("Readiness::announce: write()");
        }
    }
    close(writing);
    writing = -1;
}

void Readiness::await(Process &receiver) {
    // Closed here, so that the receiver's end alone keeps the pipe open.
    close(writing);
    writing = -1;
    char ready = 0;
    ssize_t count = 0;
    while ((count = read(reading, &ready, 1)) == -1) {
        if (errno != EINTR) {
            fatal_system("Readiness::await: read()");
        }
    }
    // End of file without the byte: the writing end was closed unannounced, so the receiver is
    // reaped for its status.
    if (count == 0) {
        const int status = receiver.wait();
        fatal("pelkin-transport: the receiver ended with status %d before it was ready", status);
    }
    close(reading);
    reading = -1;
}
