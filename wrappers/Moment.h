#pragma once

#include <cstdint>
#include <ctime>

// A point on the monotonic clock. Intervals are taken on it rather than on
// the wall clock, so that a clock step cannot stretch or reverse a run.
class Moment {
public:
    static Moment now();

    explicit Moment(const timespec &time) : time(time) {}

    // Milliseconds from `earlier` to this moment, unrounded.
    double operator-(const Moment &earlier) const;

    // Whole nanoseconds from `earlier` to this moment, exact where the
    // milliseconds above are rounded to a double.
    std::int64_t nanoseconds_since(const Moment &earlier) const;

private:
    timespec time;
};
