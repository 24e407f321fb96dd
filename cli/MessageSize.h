#pragma once

#include <cstdint>

// The message size as every program reads it from the same text: strtol's
// rules in base 10, clamped to 32 signed bits, then taken as unsigned, so
// that "16abc" is 16, "abc" is 0 and "-1" is 4294967295.
std::uint32_t parse_message_size(const char *text);
