/*
 * Turns one finished latency run into output: a tab-separated line, an aligned table, a text
 * histogram and a JSON document. The line, the table and the JSON take their seven time figures
 * from figures(), so they agree in order and in the step from nanoseconds to microseconds.
 * print_report() picks the form by whether the stream is a terminal, while write_json() builds its
 * whole text in memory before it writes any of it. The run itself is only read here. Output that
 * cannot be written ends the process, so callers get no status to test.
 */
#include "latency/LatencyReport.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <langinfo.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cli/Usage.h"
#include "wrappers/CpuAffinity.h"
#include "wrappers/Failure.h"
#include "wrappers/OutputFile.h"

namespace {

// The name serves both as a table heading and as a JSON key, and points at a string literal, so
// nothing owns or frees it.
struct Figure {
    const char *name;
    double microseconds;
};

constexpr int kFigures = 7;

// The figures in the order of the report line, after size and round trips.
void figures(const Histogram &histogram, Figure (&out)[kFigures]) {
    // Takes whole nanoseconds, so 1234 becomes 1.234. The mean is already a double and is divided
    // on its own below, since passing it through here would cut off its fraction.
    const auto us = [](std::uint64_t nanoseconds) {
        return static_cast<double>(nanoseconds) / 1e3;
    };
    out[0] = {"min", us(histogram.min())};
    out[1] = {"p50", us(histogram.percentile(50, 100))};
    out[2] = {"p90", us(histogram.percentile(90, 100))};
    out[3] = {"p99", us(histogram.percentile(99, 100))};
    // The percentile is a fraction of two integers, so 99.9 is given as 999 of 1000.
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

// Gives the text after the colon of the first "model name" line, without its leading blanks. A
// file that cannot be opened or has no such line gives "unknown".
std::string cpu_model() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        const size_t colon = line.find(':');
        // rfind() from position 0 can match only at the start of the line, which makes it a prefix
        // test.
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

// A negative number stands for an end that was not pinned; it becomes a bare JSON null, not a
// string.
std::string cpu_or_null(int cpu) { return cpu < 0 ? "null" : std::to_string(cpu); }

// A JSON object with one member a line, indented by `indent`, its closing
// brace two spaces less; the values are JSON already.
std::string object(const std::vector<std::pair<std::string, std::string>> &members, int indent) {
    // `indent` must be at least 2, because the closing brace is padded by `indent - 2`. With 4 the
    // members stand at column 4 and the brace at 2, level with the members of an enclosing object
    // made with 2.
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

void print_report_line(const LatencyResult &result, std::FILE *stream) {
    Figure line[kFigures];
    figures(result.histogram, line);
    // Cleared so that an errno seen after a failure cannot be one left by an earlier, unrelated
    // call.
    errno = 0;
    std::fprintf(stream, "%u\t%llu", result.options.message_size,
                 static_cast<unsigned long long>(result.histogram.count()));
    for (const Figure &figure : line) {
        std::fprintf(stream, "\t%.3f", figure.microseconds);
    }
    std::fprintf(stream, "\n");
    // The results of the fprintf() calls are not looked at one by one: the stream's error flag
    // stays set after a failed write, so ferror() finds it even where this last flush succeeds.
    if (std::fflush(stream) != 0 || std::ferror(stream) != 0) {
        fatal_unwritten("pelkin-latency", "report");
    }
}

namespace {

// µ and a full block where the terminal's character set has them.
struct Glyphs {
    const char *microseconds;
    const char *block;
};

Glyphs glyphs() {
    // A program starts in the "C" locale, so without this call nl_langinfo() would not tell the
    // terminal's character set. Only LC_CTYPE is set, which leaves the decimal point of the
    // printed figures alone.
    std::setlocale(LC_CTYPE, "");
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    return utf8 ? Glyphs{"\u00b5s", "\u2588"} : Glyphs{"us", "#"};
}

// The nine figures right-aligned under their headings.
std::string figures_table(const LatencyResult &result, const char *unit) {
    Figure all[kFigures];
    figures(result.histogram, all);
    std::string headings[2 + kFigures] = {"bytes", "round trips"};
    std::string values[2 + kFigures] = {std::to_string(result.options.message_size),
                                        std::to_string(result.histogram.count())};
    for (int i = 0; i < kFigures; ++i) {
        headings[2 + i] = std::string(all[i].name) + " " + unit;
        values[2 + i] = three_decimals(all[i].microseconds);
    }
    // Counted in characters, not bytes: the unit may be µs.
    const auto shown = [](const std::string &text) {
        size_t count = 0;
        for (const char c : text) {
            // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: µ is 0xc2 0xb5, of
            // which only the first counts, so "min µs" is six wide.
            count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        }
        return count;
    };
    std::string lines[2];
    for (int i = 0; i < 2 + kFigures; ++i) {
        // Each column is as wide as the longer of its two texts, so the subtractions below cannot
        // go under zero. For "min us" over "0.812" the width is 6, and with the gap of 2 the value
        // gets three spaces before it.
        const size_t width = std::max(shown(headings[i]), shown(values[i]));
        const size_t gap = i == 0 ? 0 : 2;
        lines[0].append(gap + width - shown(headings[i]), ' ').append(headings[i]);
        lines[1].append(gap + width - shown(values[i]), ' ').append(values[i]);
    }
    return lines[0].append("\n").append(lines[1]).append("\n");
}

// A time in µs with three significant digits, and no exponent.
std::string short_microseconds(double nanoseconds) {
    const double us = nanoseconds / 1e3;
    char text[32];
    // 0.861 gives "0.86", 12.34 gives "12.3" and 123.4 gives "123"; from 100 up all the whole
    // digits are kept, so 1234.6 gives "1235".
    std::snprintf(text, sizeof text, us < 10 ? "%.2f" : us < 100 ? "%.1f" : "%.0f", us);
    return text;
}

void write_all(const std::string &text, std::FILE *stream) {
    errno = 0;
    // The flush makes a buffered write fail here, where it can still be reported, and not at exit.
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0) {
        fatal_unwritten("pelkin-latency", "report");
    }
}

// The text must end in a newline, as histogram_text()'s does: `end + 1` moves to the next line
// only where find() found one, and from npos it would wrap to 0 and start over.
std::string as_comments(const std::string &text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out += "# " + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string histogram_text(const Histogram &histogram, const char *unit, const char *block,
                           int width) {
    // Quarter octaves: bin k holds the times in [2^(k/4), 2^((k+1)/4)) ns.
    // A fine bucket is never wider than 1/128 of its lower bound, so it is
    // counted whole in the bin of that bound.
    constexpr int kBins = 4 * 64;
    std::uint64_t bins[kBins] = {};
    for (int index = 0; index < Histogram::kBuckets; ++index) {
        const Histogram::Bucket bucket = histogram.bucket(index);
        if (bucket.count != 0) {
            // Zero has no logarithm, so a bucket starting at 0 ns goes into bin 0 with those of 1
            // ns. A bucket starting at 1000 ns has 4 * log2(1000) = 39.86 and goes into bin 39,
            // shown as 0.86-1.02.
            const double low = bucket.low == 0 ? 1.0 : static_cast<double>(bucket.low);
            bins[static_cast<int>(std::floor(4 * std::log2(low)))] += bucket.count;
        }
    }
    // The fullest bin sets the scale and gets a bar of `width`; the others are rounded to the
    // nearest block. With `width` 50 and `most` 200, a bin of 7 gets (350 + 100) / 200 = 2 blocks,
    // and a bin of 1 would get 0 but is raised to 1.
    const std::uint64_t most = *std::max_element(bins, bins + kBins);
    std::string text = std::string("round trips by time, four bins an octave (") + unit + "):\n";
    // From the first bin that counted to the last, the empty ones between
    // included: a gap in the times is part of their shape.
    int first = 0;
    // With nothing counted, `first` ends at kBins, past `last`, so the loop over the bins does not
    // run: the heading stands alone and there is no division by a zero `most` or count.
    while (first < kBins && bins[first] == 0) {
        ++first;
    }
    int last = kBins - 1;
    while (last > first && bins[last] == 0) {
        --last;
    }
    for (int k = first; k <= last; ++k) {
        const std::string range = short_microseconds(std::exp2(k / 4.0)) + "-" +
                                  short_microseconds(std::exp2((k + 1) / 4.0));
        const double share =
            100.0 * static_cast<double>(bins[k]) / static_cast<double>(histogram.count());
        // A bin that counted anything shows, however few it holds.
        const std::uint64_t length =
            bins[k] == 0 ? 0
                         : std::max<std::uint64_t>(
                               1, (bins[k] * static_cast<std::uint64_t>(width) + most / 2) / most);
        char line[128];
        // The range is plain ASCII, the unit being named only in the heading, so padding it by
        // bytes keeps the columns straight.
        std::snprintf(line, sizeof line, "%15s %11llu %6.2f%%", range.c_str(),
                      static_cast<unsigned long long>(bins[k]), share);
        text += line;
        if (length > 0) {
            text += " ";
        }
        for (std::uint64_t i = 0; i < length; ++i) {
            text += block;
        }
        text += "\n";
    }
    return text;
}

void print_report(const LatencyResult &result, std::FILE *stream) {
    const bool terminal = isatty(fileno(stream)) == 1;
    // Off a terminal the locale is not consulted, so piped output has the same ASCII glyphs
    // everywhere.
    const Glyphs shown = terminal ? glyphs() : Glyphs{"us", "#"};
    if (terminal) {
        write_all(figures_table(result, shown.microseconds), stream);
    } else {
        print_report_line(result, stream);
    }
    if (result.options.histogram) {
        const std::string text =
            histogram_text(result.histogram, shown.microseconds, shown.block, 50);
        // On a terminal an empty line parts the histogram from the table; elsewhere each line gets
        // a "# " so that a reader of the report line can skip it.
        write_all(terminal ? "\n" + text : as_comments(text), stream);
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
            // The separator goes before each entry and becomes a comma after the first one, so
            // skipped empty buckets leave no stray comma. With no bucket counted the array is
            // still valid JSON.
            json += separator;
            json += "      {\"low_ns\": " + std::to_string(bucket.low) +
                    ", \"high_ns\": " + std::to_string(bucket.high) +
                    ", \"count\": " + std::to_string(bucket.count) + "}";
            separator = ",\n";
        }
    }
    return json + "\n    ]";
}

// Both ends' CPU time over the counted round trips, per round trip, in
// microseconds: beside the time a round trip takes, what it costs.
std::string cpu_per_round_trip(const LatencyResult &result) {
    const std::uint64_t trips = result.histogram.count();
    // Without trips the division would give inf or nan, which JSON cannot hold. Otherwise 0.5 s
    // over 100000 trips gives 5.000.
    return trips == 0 ? "null"
                      : three_decimals(result.run.cpu_s * 1e6 / static_cast<double>(trips));
}

std::string context_json(const LatencyResult &result) {
    utsname system{};
    // Zeroed first, so that its fields are empty strings before uname() fills them in.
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
    // Built with indent 4 because it is a member of the outer object, whose own members stand at
    // 2.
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
                {"transport", quoted(kTransportNames[static_cast<int>(options.transport)])},
                {"warmup_round_trips", std::to_string(result.run.warmup_round_trips)},
                {"measured_ms", three_decimals(result.run.measured_ms)},
                {"round_trips", std::to_string(result.histogram.count())},
                {"cpu_us_per_round_trip", cpu_per_round_trip(result)},
                {"microseconds", figures_json(result.histogram)},
                {"histogram", histogram_json},
                {"context", context_json(result)}},
               2) +
        "\n";

    if (std::strcmp(path, "-") == 0) {
        if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() ||
            std::fflush(stdout) != 0) {
            fatal("pelkin-latency: cannot write the JSON to standard output: %s",
                  std::strerror(errno));
        }
        return;
    }
    // The error number comes back as the result, so the message is made from that and not from
    // errno.
    if (const int error = write_output_file(path, json); error != 0) {
        fatal("pelkin-latency: cannot write %s: %s", path, std::strerror(error));
    }
}

// Called before the run so that a bad path does not cost a whole measurement. It must treat "-" as
// write_json() does: as standard output, not as a file name.
void check_json_path(const char *path) {
    if (std::strcmp(path, "-") == 0) {
        return;
    }
    if (const int error = check_output_file(path); error != 0) {
        fatal("pelkin-latency: cannot write %s: %s", path, std::strerror(error));
    }
}
