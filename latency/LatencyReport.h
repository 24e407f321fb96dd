#pragma once

#include <cstdint>
#include <cstdio>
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

// Writes the one line to `stream` (standard output, or standard error where
// the JSON goes there), tab-separated: size, round trips, min, p50, p90,
// p99, p99.9, max, mean, the times in microseconds with three decimals.
// Output that cannot be written ends the process as a failure.
void print_report_line(const LatencyResult &result, std::FILE *stream);

// What standard output (or standard error, where the JSON goes to standard
// output) gets: on a terminal the same nine figures under a header with
// their units, else the report line; with --histogram, then a text
// histogram of the round trips (as '#' lines where not on a terminal, so
// that the report line stays the only other one).
void print_report(const LatencyResult &result, std::FILE *stream);

// The histogram's lines: a heading, then one line per quarter octave of
// round-trip times from the first that counted any to the last, with its
// bounds, count, share and a bar of `block` up to `width` long (none where
// it counted nothing); `unit` names microseconds.
std::string histogram_text(const Histogram &histogram, const char *unit, const char *block,
                           int width);

// Writes the same figures, the buckets that counted anything and the
// machine's context to `path` ("-": standard output) as OutputFile.h says,
// or ends the process saying why it could not.
void write_json(const char *path, const LatencyResult &result);

// Ends the process, before any work, where `path` could not be written so.
void check_json_path(const char *path);
