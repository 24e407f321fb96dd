#pragma once

#include <cstdint>

// A count of bytes as the programs take one on their command lines and in
// PELKIN_PIPE_SIZE, in the one syntax that pelkin-sweep takes too: digits,
// then K (1024) or M (1048576), in either case and alone or followed by
// "iB": 4096, 4K, 4k, 4KiB, 1M, 1MiB. Digits only: no sign, blank, base
// prefix, fraction or exponent, which strtoul and strtod would take; no
// decimal kB or MB, which would read as 1000s. (pelkin's and pelkin_sink's
// message size keeps its own conversion, MessageSize.h.)
enum class ByteCountError { kNone, kNotACount, kTooLarge };

// Stores the bytes and returns kNone where `text` is a count of at most
// `largest`; leaves `bytes` alone otherwise.
ByteCountError parse_byte_count(const char *text, std::uint64_t largest, std::uint64_t *bytes);
