#include "wrappers/Moment.h"

#include "wrappers/Failure.h"

Moment Moment::now() {
    timespec time{};
    if (clock_gettime(CLOCK_MONOTONIC, &time) == -1) {
        fatal_system("Moment::now: clock_gettime()");
    }
    return Moment(time);
}

double Moment::operator-(const Moment &earlier) const {
    // Each field goes to floating point before it is subtracted, so a
    // smaller nanosecond field in the later moment needs no borrow.
    const double seconds =
        static_cast<double>(time.tv_sec) - static_cast<double>(earlier.time.tv_sec);
    const double nanoseconds =
        static_cast<double>(time.tv_nsec) - static_cast<double>(earlier.time.tv_nsec);
    return (seconds * 1e9 + nanoseconds) / 1e6;
}

std::int64_t Moment::nanoseconds_since(const Moment &earlier) const {
    return (static_cast<std::int64_t>(time.tv_sec) - earlier.time.tv_sec) * 1'000'000'000 +
           (time.tv_nsec - earlier.time.tv_nsec);
}
