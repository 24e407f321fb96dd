#pragma once

// Returns only when the command line holds exactly `count` arguments.
// "--help" or "-h" alone prints the usage line and `help` on standard output
// and exits 0; "--version" alone prints `name` and the version there and
// exits 0.
// Any other count prints "usage: <program> <arguments>" on standard error and
// exits with kExitUsage.
void require_arguments(int argc, char *argv[], const char *name, int count, const char *arguments,
                       const char *help);

// The parts of the above for a program that reads options of its own:
// answers "--help", "-h" or "--version" given alone, and returns otherwise.
void answer_help_or_version(int argc, char *argv[], const char *name, const char *arguments,
                            const char *help);
// Prints "usage: <program> <arguments>" on standard error and exits with
// kExitUsage.
[[noreturn]] void usage_failure(const char *program, const char *arguments);

// The version --version prints after the name, with the commit built.
const char *pelkin_version();
