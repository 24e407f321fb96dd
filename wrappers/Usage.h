#pragma once

// Returns only when the command line holds exactly `count` arguments.
// "--help" or "-h" alone prints the usage line and `help` on standard output
// and exits 0; "--version" alone prints `name` and the version there and
// exits 0.
// Any other count prints "usage: <program> <arguments>" on standard error and
// exits with kExitUsage.
void require_arguments(int argc, char *argv[], const char *name, int count,
                       const char *arguments, const char *help);
