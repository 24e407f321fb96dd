/*
 * Computes a run's throughput and prints it as one line, checking that the output succeeded.
 */
#include "timing/Throughput.h"

#include <cerrno>
#include <iostream>

#include "wrappers/Failure.h"
#include "wrappers/Moment.h"

double mib_per_second(double bytes, const Moment &start, const Moment &end) {
    // The difference is in milliseconds: 1048576 bytes over 500 give 2.
    return bytes * 1000.0 / (end - start) / 1024.0 / 1024.0;
}

void report_throughput(const char *program, std::uint32_t size, double mib_s) {
    errno = 0;
    // std::endl flushes, so a failed write shows in the test below.
    std::cout << size << '\t' << mib_s << std::endl;
    if (!std::cout) {
        fatal_unwritten(program, "report");
    }
}
