#pragma once

#include <cstdint>
#include <string>

#include "latency/CommandLine.h"
#include "latency/Histogram.h"
#include "latency/RoundTrips.h"

// What one run measured, as the report line and the JSON file give it.
struct LatencyResult {
    const LatencyOptions &options;
    const RoundTripRun &run;
    const Histogram &histogram;
    std::string cpus_allowed;  // before either end was pinned, as in "0-14"
};

// Writes the one line on standard output, tab-separated: size, round trips,
// min, p50, p90, p99, p99.9, max, mean, the times in microseconds with three
// decimals. Output that cannot be written ends the process as a failure.
void print_report_line(const LatencyResult &result);

// Writes the same figures, the buckets that counted anything and the
// machine's context to `path`, or ends the process saying why it could not.
void write_json(const char *path, const LatencyResult &result);
