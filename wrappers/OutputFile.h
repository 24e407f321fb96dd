#pragma once

#include <string>

// Writing a file the user asked for (pelkin-latency's --json) as every
// program of pelkin writes one. A regular file, or a name that does not
// exist yet, is written whole or not at all: into a new file beside it that
// takes its name only once it is complete and on disk, so that the name
// never holds half a file, nor loses what it held on a failure. Anything
// else, a device such as /dev/null, a FIFO, or a descriptor such as
// /dev/stdout or /dev/fd/N, is written in place and never replaced; a link
// counts as what it leads to. In a folder others can write (/tmp), a name
// that is not a regular file is written only where it is this user's.
//
// Both return 0, or the errno of what failed; nothing is left behind then.

// Whether `path` could be written so, before any work: its folder takes a
// new file, or the thing in place may be written (a FIFO is not opened, so
// that its reader does not meet an end).
int check_output_file(const char *path);

// Writes `text` to `path`. The signals that end the process wait while a
// regular file is written, so that no temporary file is left.
int write_output_file(const char *path, const std::string &text);
