#include "latency/LatencyReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <sys/utsname.h>
#include <utility>

#include "wrappers/CpuAffinity.h"
#include "wrappers/Failure.h"
#include "wrappers/Usage.h"

namespace {

struct Figure {
    const char *name;
    double microseconds;
};

constexpr int kFigures = 7;

// The figures in the order of the report line, after size and round trips.
void figures(const Histogram &histogram, Figure (&out)[kFigures]) {
    const auto us = [](std::uint64_t nanoseconds) {
        return static_cast<double>(nanoseconds) / 1e3;
    };
    out[0] = {"min", us(histogram.min())};
    out[1] = {"p50", us(histogram.percentile(50, 100))};
    out[2] = {"p90", us(histogram.percentile(90, 100))};
    out[3] = {"p99", us(histogram.percentile(99, 100))};
    out[4] = {"p99.9", us(histogram.percentile(999, 1000))};
    out[5] = {"max", us(histogram.max())};
    out[6] = {"mean", histogram.mean() / 1e3};
}

// A JSON string: the CPU's model name is the only text from outside.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string cpu_model() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        const size_t colon = line.find(':');
        if (line.rfind("model name", 0) == 0 && colon != std::string::npos) {
            const size_t start = line.find_first_not_of(" \t", colon + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return "unknown";
}

std::string three_decimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string cpu_or_null(int cpu) { return cpu < 0 ? "null" : std::to_string(cpu); }

// A JSON object with one member a line, indented by `indent`, its closing
// brace two spaces less; the values are JSON already.
std::string object(std::initializer_list<std::pair<const char *, std::string>> members,
                   int indent) {
    const std::string pad(indent, ' ');
    std::string json = "{";
    const char *separator = "\n";
    for (const auto &[name, value] : members) {
        json += separator + pad + "\"" + name + "\": " + value;
        separator = ",\n";
    }
    return json + "\n" + std::string(indent - 2, ' ') + "}";
}

}  // namespace

void print_report_line(const LatencyResult &result) {
    Figure line[kFigures];
    figures(result.histogram, line);
    std::printf("%u\t%llu", result.options.message_size,
                static_cast<unsigned long long>(result.histogram.count()));
    for (const Figure &figure : line) {
        std::printf("\t%.3f", figure.microseconds);
    }
    std::printf("\n");
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        fatal("pelkin-latency: cannot write the report");
    }
}

namespace {

std::string figures_json(const Histogram &histogram) {
    Figure all[kFigures];
    figures(histogram, all);
    std::string json = "{";
    for (int i = 0; i < kFigures; ++i) {
        json += std::string(i == 0 ? "" : ", ") + "\"" + all[i].name +
                "\": " + three_decimals(all[i].microseconds);
    }
    return json + "}";
}

std::string buckets_json(const Histogram &histogram) {
    std::string json = "[";
    const char *separator = "\n";
    for (int index = 0; index < Histogram::kBuckets; ++index) {
        const Histogram::Bucket bucket = histogram.bucket(index);
        if (bucket.count != 0) {
            json += separator;
            json += "      {\"low_ns\": " + std::to_string(bucket.low) +
                    ", \"high_ns\": " + std::to_string(bucket.high) +
                    ", \"count\": " + std::to_string(bucket.count) + "}";
            separator = ",\n";
        }
    }
    return json + "\n    ]";
}

std::string context_json(const LatencyResult &result) {
    utsname system{};
    uname(&system);
    return object({{"kernel", quoted(std::string(system.sysname) + " " + system.release)},
                   {"kernel_version", quoted(system.version)},
                   {"machine", quoted(system.machine)},
                   {"cpu_model", quoted(cpu_model())},
                   {"cpus_allowed", quoted(result.cpus_allowed)},
                   {"initiator_cpu", cpu_or_null(result.options.initiator_cpu)},
                   {"echo_cpu", cpu_or_null(result.options.echo_cpu)}},
                  4);
}

}  // namespace

void write_json(const char *path, const LatencyResult &result) {
    const LatencyOptions &options = result.options;
    const std::string histogram_json =
        object({{"unit", quoted("ns")},
                {"buckets_per_octave", std::to_string(1 << Histogram::kSubBucketBits)},
                {"buckets", buckets_json(result.histogram)}},
               4);
    const std::string json =
        object({{"schema", quoted("pelkin-latency/1")},
                {"program", quoted(std::string("pelkin-latency ") + pelkin_version())},
                {"message_size", std::to_string(options.message_size)},
                {"run_time_ms", three_decimals(options.run_time_ms)},
                {"warmup_ms", three_decimals(options.warmup_ms)},
                {"warmup_round_trips", std::to_string(result.run.warmup_round_trips)},
                {"measured_ms", three_decimals(result.run.measured_ms)},
                {"round_trips", std::to_string(result.histogram.count())},
                {"microseconds", figures_json(result.histogram)},
                {"histogram", histogram_json},
                {"context", context_json(result)}},
               2) +
        "\n";

    std::FILE *file = std::fopen(path, "w");
    if (file == nullptr) {
        fatal("pelkin-latency: cannot write %s: %s", path, std::strerror(errno));
    }
    const bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
    const int write_errno = errno;
    if (std::fclose(file) != 0 || !written) {
        fatal("pelkin-latency: cannot write %s: %s", path,
              std::strerror(written ? errno : write_errno));
    }
}
