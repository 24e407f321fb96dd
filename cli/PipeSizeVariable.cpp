/*
 * Checks a pipe capacity in two steps: one function returns the reason a text is refused, and the
 * other reads the environment and ends the process with that reason.
 */
#include "cli/PipeSizeVariable.h"

#include <cstdint>
#include <cstdlib>

#include "cli/ByteCount.h"
#include "wrappers/Failure.h"

const char *parse_pipe_capacity(const char *text, std::uint32_t *bytes) {
    std::uint64_t value = 0;
    switch (parse_byte_count(text, kLargestPipeCapacity, &value)) {
    case ByteCountError::kNotACount:
        return "not a whole number of bytes (as 4096, 4K, 4k, 4KiB or 1M)";
    case ByteCountError::kTooLarge:
        return "more than 1073741824 bytes (1024M)";
    case ByteCountError::kNone:
        break;
    }
    // "0" and "0K" are valid counts, so zero is refused here; that leaves 0 free to mean unset in
    // requested_pipe_capacity.
    if (value == 0) {
        return "a pipe cannot hold zero bytes";
    }
    *bytes = static_cast<std::uint32_t>(value);
    return nullptr;
}

std::uint32_t requested_pipe_capacity(const char *program) {
    const char *text = std::getenv(kPipeCapacityVariable);
    if (text == nullptr) {
        return 0;
    }
    std::uint32_t bytes = 0;
    if (const char *reason = parse_pipe_capacity(text, &bytes)) {
        fatal("%s: %s=\"%s\": %s", program, kPipeCapacityVariable, text, reason);
    }
    return bytes;
}
