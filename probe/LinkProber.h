#pragma once

#include <optional>

#include "probe/LinkProbe.h"
#include "wrappers/Semaphore.h"
#include "wrappers/Thread.h"

class SpinningRing;

// The receiving end of probes through `ring`, a thread of its own pinned to
// one CPU for as long as this lives, asleep between probes; this thread is
// the sending end. A probe then costs its own milliseconds, not a thread's
// start, its move to its CPU and its end each time (some 4-8 ms beside a
// 10 ms probe, on a loaded guest).
class LinkProber {
public:
    LinkProber(SpinningRing &ring, int receiver_cpu);
    // Wakes the receiving thread to end, and joins it.
    ~LinkProber();

    LinkProber(const LinkProber &) = delete;
    LinkProber &operator=(const LinkProber &) = delete;

    // MiB/s from this thread to the receiving one over `milliseconds`, from
    // both ends ready to the receiver's last check; a wrong byte ends the
    // process, saying which.
    double probe(double milliseconds);

private:
    static void *receive(void *prober);

    SpinningRing &ring;
    int cpu;
    Semaphore start{0};
    Semaphore checked{0};
    bool ending = false;
    std::optional<Checked> result;
    Thread thread;
};
