#pragma once

#include <sched.h>
#include <string>

// The CPUs this process may run on now.
cpu_set_t allowed_cpus();

// Binds this process to `cpu` alone, before it does the work that is to be
// measured there; `who` names it in the message if the CPU cannot be had.
void pin_to_cpu(int cpu, const char *who);

// The CPUs of `cpus` as a list of numbers and ranges, as in "0-3,8".
std::string cpu_list(const cpu_set_t &cpus);

// One end of a program's pair of processes: its CPU and its name in messages.
struct PinnedEnd {
    int cpu;
    const char *who;
};

// Binds this process, the end `own`, to its CPU, once both its CPU and that
// of `other` (forked later, which pins itself) are among `allowed`: a CPU
// the process may not have ends it, saying so for `program`, before either
// end runs anywhere.
void pin_ends(const cpu_set_t &allowed, const char *program, PinnedEnd own, PinnedEnd other);
