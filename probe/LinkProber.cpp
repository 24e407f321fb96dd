/*
 * Runs two-CPU probes against one lasting receiver thread. Each probe wakes it through `start`,
 * fills the ring from the calling thread, and waits on `checked` before reading `result`.
 */
#include "probe/LinkProber.h"

#include "probe/SpinningRing.h"
#include "timing/Throughput.h"
#include "wrappers/CpuAffinity.h"

LinkProber::LinkProber(SpinningRing &ring, int receiver_cpu) : ring(ring), cpu(receiver_cpu) {
    // Started in the body, once every member the thread uses has been made.
    thread.run(receive, this);
}

LinkProber::~LinkProber() {
    ending = true;
    start.V();
    thread.join();
}

void *LinkProber::receive(void *argument) {
    auto &prober = *static_cast<LinkProber *>(argument);
    // Pinned once, so that its memory and caches stay where it runs.
    pin_to_cpu(prober.cpu, "receiver");
    for (;;) {
        // The semaphores order what either side wrote before them.
        prober.start.P();
        if (prober.ending) {
            return nullptr;
        }
        prober.ring.announce();
        prober.result = check_messages(prober.ring);
        prober.checked.V();
    }
}

double LinkProber::probe(double milliseconds) {
    // The reset comes before the wake-up: done later, it could erase the receiver's announcement
    // and leave await_receiver() spinning for ever.
    ring.start();
    start.V();
    ring.await_receiver();
    const Moment began = Moment::now();
    fill_messages(ring, began, milliseconds);
    checked.P();
    if (result->wrong) {
        wrong_byte_found(*result->wrong);
    }
    return mib_per_second(static_cast<double>(result->messages * ring.message_size()), began,
                          result->end);
}
