/*
 * Handles a peer that ends early: one function takes its status and ends this process with it, the
 * other polls for that end.
 */
#include "transport/Transport.h"

#include <ctime>

#include "wrappers/Failure.h"
#include "wrappers/Process.h"

void peer_ended(Process &peer, const char *owner, const char *operation, const char *role) {
    const int status = peer.wait();
    fatal("%s::%s: the %s ended with status %d before the end of the stream", owner, operation,
          role, status);
}

bool peer_has_ended(const Process &peer) {
    const timespec pause{0, 1000 * 1000};
    for (int look = 0; look < 100; ++look) {
        if (peer.ended()) {
            return true;
        }
        nanosleep(&pause, nullptr);
    }
    // Catches an end that came during the last pause.
    return peer.ended();
}
