/*
 * Fills the options of one run. Help and version are answered first, because the strict reader
 * would refuse them as unknown options; then each option given is converted by the callback, and
 * the two positionals come last. An option left out keeps the default in LatencyOptions.
 */
#include "latency/CommandLine.h"

#include <cstdint>

#include "cli/StrictArguments.h"
#include "cli/Usage.h"

LatencyOptions parse_command_line(int argc, char *argv[], const char *help) {
    answer_help_or_version(argc, argv, "pelkin-latency", kLatencyArguments, help);
    StrictArguments arguments("pelkin-latency", kLatencyArguments);
    LatencyOptions options;
    const char *positionals[2] = {};
    // These are indexes into the option list passed to read(), so both must keep the same order.
    enum { kCpus, kWarmup, kJson, kHistogram, kTransport };
    arguments.read(
        argc, argv, {{"--cpus"}, {"--warmup"}, {"--json"}, {"--histogram", true}, {"--transport"}},
        [&](int option, const char *value) {
            switch (option) {
            case kCpus:
                arguments.cpus(value, &options.initiator_cpu, &options.echo_cpu);
                break;
            case kWarmup:
                options.warmup_ms =
                    arguments.milliseconds(value, "not a warm-up in milliseconds (a plain number)");
                break;
            case kJson:
                // "--json=" arrives here as an empty value, which the reader accepts as given.
                if (*value == '\0') {
                    arguments.bad("not a file name", value);
                }
                options.json_path = value;
                break;
            case kHistogram:
                options.histogram = true;
                break;
            case kTransport:
                if (!transport_named(value, &options.transport)) {
                    arguments.bad(kNotATransport, value);
                }
                break;
            }
        },
        2, positionals);
    // read() returns only with both positionals stored, so neither is null here.
    options.message_size = arguments.message_size(positionals[0]);
    options.run_time_ms = arguments.milliseconds(
        positionals[1], "not a time to run in milliseconds (a plain number)");
    return options;
}
