#pragma once

#include <cstdint>

class Moment;

// MiB (2^20 bytes) per second for `bytes` moved from `start` to `end`.
double mib_per_second(double bytes, const Moment &start, const Moment &end);

// The one report line of a run: the size, a tab, the throughput in the
// stream's default format. A line that cannot be written is a failure of
// `program`.
void report_throughput(const char *program, std::uint32_t size, double mib_s);
