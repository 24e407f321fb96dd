/*
 * Turns the command line into a ProbeOptions: help and version are answered first, then the strict
 * reader hands each option to a callback, and the one positional gives the CPUs.
 */
#include "probe/CommandLine.h"

#include "cli/StrictArguments.h"
#include "cli/Usage.h"

ProbeOptions parse_command_line(int argc, char *argv[], const char *help) {
    answer_help_or_version(argc, argv, "pelkin-probe", kProbeArguments, help);
    StrictArguments arguments("pelkin-probe", kProbeArguments);
    ProbeOptions options;
    const char *positionals[1] = {};
    arguments.read(
        argc, argv, {{"--time"}, {"--size"}, {"--serve", true}},
        [&](int option, const char *value) {
            // `option` is the position in the list above, so the order of the names and that of
            // the branches must change together.
            if (option == 0) {
                options.time_ms =
                    arguments.milliseconds(value, "--time: not milliseconds (a plain number)");
            } else if (option == 1) {
                options.message_size = arguments.message_size(value, "--size");
            } else {
                options.serve = true;
            }
        },
        1, positionals);
    arguments.cpus(positionals[0], &options.sender_cpu, &options.receiver_cpu);
    return options;
}
