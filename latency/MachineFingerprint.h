#pragma once

#include <optional>
#include <string>
#include <vector>

// One item of the machine's fingerprint: its text as read (nullopt where it
// cannot be read), or an object of further items.
struct FingerprintItem {
    std::string key;
    std::optional<std::string> text;
    bool literal = false;  // a number or true/false, written as it stands
    bool object = false;
    std::vector<FingerprintItem> members;
};

// The items pelkin-sweep records of the machine, in its groups and names,
// read as text from `root`/proc and `root`/sys ("" for the real ones): the
// CPU (with CPU 0's L2 and L3), the frequency of `cpu`, the hypervisor flag,
// the kernel, with the command line through the same allowlist (never the
// whole line), the cgroup v2 limits and the memory. No digest: pelkin-sweep
// system gives that.
FingerprintItem read_fingerprint(const std::string &root, int cpu);

// The allowlisted parameters of a kernel command line, in order, each with
// its value or a bare flag's "true"; nothing after "--", which is init's.
std::vector<FingerprintItem> cmdline_parameters(const std::string &line);
