/*
 * Turns the arguments and one environment variable into the options of a run. Help and version
 * requests are answered first, then options and positionals are split, and the positionals are
 * converted before the buffer size. Each conversion reports its own bad value through the same
 * StrictArguments object.
 */
#include "transport/CommandLine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cli/PipeSizeVariable.h"
#include "cli/StrictArguments.h"
#include "cli/Usage.h"

namespace {

// The buffer's bytes as PELKIN_PIPE_SIZE takes them, from `where`.
std::uint32_t buffer_bytes(const StrictArguments &arguments, const char *text, const char *where) {
    std::uint32_t bytes = 0;
    // A null result means success with the size stored; otherwise it is the reason, prefixed here
    // with the option or variable at fault.
    if (const char *reason = parse_pipe_capacity(text, &bytes)) {
        char what[160];
        std::snprintf(what, sizeof what, "%s: %s", where, reason);
        arguments.bad(what, text);
    }
    return bytes;
}

}  // namespace

TransportOptions parse_command_line(int argc, char *argv[], const char *help) {
    answer_help_or_version(argc, argv, "pelkin-transport", kTransportArguments, help);
    StrictArguments arguments("pelkin-transport", kTransportArguments);
    TransportOptions options;
    const char *pipe_size = nullptr;
    const char *positionals[3] = {};
    arguments.read(
        argc, argv, {{"--cpus"}, {"--pipe-size"}},
        [&](int option, const char *value) {
            // The index follows the order of the option list above, so reordering that list means
            // changing this test.
            if (option == 0) {
                arguments.cpus(value, &options.sender_cpu, &options.receiver_cpu);
            } else {
                pipe_size = value;
            }
        },
        3, positionals);
    if (!transport_named(positionals[0], &options.transport)) {
        arguments.bad(kNotATransport, positionals[0]);
    }
    options.message_size = arguments.message_size(positionals[1]);
    options.run_time_ms = arguments.milliseconds(
        positionals[2], "not a time to run in milliseconds (a plain number)");
    // The option wins outright: when it is given, the variable is not even parsed. A variable set
    // to an empty text still goes to the parser.
    if (pipe_size != nullptr) {
        options.buffer_bytes = buffer_bytes(arguments, pipe_size, "--pipe-size");
    } else if (const char *text = std::getenv(kPipeCapacityVariable)) {
        options.buffer_bytes = buffer_bytes(arguments, text, kPipeCapacityVariable);
    }
    return options;
}
