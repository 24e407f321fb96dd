#include "wrappers/PipeCapacity.h"

#include <cstdint>
#include <cstdlib>

#include "wrappers/Failure.h"

const char *parse_pipe_capacity(const char *text, std::uint32_t *bytes) {
    // Digits only: strtoul would take a sign, blanks and other bases.
    std::uint64_t value = 0;
    const char *at = text;
    for (; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + static_cast<std::uint64_t>(*at - '0');
        if (value > kLargestPipeCapacity) {
            return "more than 1073741824 bytes (1024M)";
        }
    }
    if (at == text) {
        return "not a whole number of bytes (K and M suffixes allowed)";
    }
    if (*at == 'K' || *at == 'M') {
        value <<= *at == 'K' ? 10 : 20;
        ++at;
    }
    if (*at != '\0') {
        return "not a whole number of bytes (K and M suffixes allowed)";
    }
    if (value == 0) {
        return "a pipe cannot hold zero bytes";
    }
    if (value > kLargestPipeCapacity) {
        return "more than 1073741824 bytes (1024M)";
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
