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

// Ends the process, saying so for `program`, unless `cpu` is one of `allowed`,
// where `who` is to run.
void require_allowed_cpu(int cpu, const cpu_set_t &allowed, const char *program, const char *who);
