#pragma once

class Process;

// One byte through a pipe of its own, from the receiver once its end is
// open and its memory made, to the sender, which starts the clock only
// then: both ends are ready, whatever the transport makes them wait for.
// Made before the fork; each side then closes the end it does not use.
class Readiness {
public:
    Readiness();
    ~Readiness();

    Readiness(const Readiness &) = delete;
    Readiness &operator=(const Readiness &) = delete;

    // In the receiver.
    void announce();
    // In the sender: returns once the receiver has said so; a receiver that
    // ends first ends this process, with its status.
    void await(Process &receiver);

private:
    int reading = -1;
    int writing = -1;
};
