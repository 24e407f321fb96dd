/*
 * Checks that subtracting one Moment from another gives the signed gap in milliseconds with its
 * fraction kept, and that successive readings of the clock never give a negative gap.
 */
#include <gtest/gtest.h>

#include "wrappers/Moment.h"

namespace {

struct Interval {
    timespec earlier, later;
    double milliseconds;
};

TEST(Moment, DifferenceIsUnroundedMilliseconds) {
    // From 1.9 s to 2.1 s the fields give 1000 ms - 800 ms = 200 ms; swapping the two gives -200.
    const Interval cases[] = {
        {{5, 123456789}, {5, 123456789}, 0.0},
        // A smaller sub-second field in the later moment needs no borrow.
        {{1, 900000000}, {2, 100000000}, 200.0},
        {{7, 0}, {7, 1000}, 0.001},
        {{7, 0}, {7, 1}, 0.000001},
        {{2, 100000000}, {1, 900000000}, -200.0},
        {{0, 0}, {86400 * 365, 0}, 86400.0 * 365 * 1000},
    };
    for (const Interval &c : cases) {
        EXPECT_DOUBLE_EQ(Moment(c.later) - Moment(c.earlier), c.milliseconds)
            << c.earlier.tv_sec << "." << c.earlier.tv_nsec << " to " << c.later.tv_sec << "."
            << c.later.tv_nsec;
    }
}

TEST(Moment, NowNeverGoesBack) {
    Moment previous = Moment::now();
    for (int i = 0; i < 1000; ++i) {
        const Moment next = Moment::now();
        // Equal readings pass, since two calls may fall on the same tick.
        ASSERT_GE(next - previous, 0.0);
        previous = next;
    }
}

}  // namespace
