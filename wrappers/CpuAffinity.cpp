/*
 * Reads, prints and narrows the set of CPUs the caller may run on. pin_ends() checks both ends of
 * a pair against a set read beforehand, then pins its own process through pin_to_cpu(); the other
 * end calls that itself later. The set has to be read before pinning, which shrinks it to one CPU.
 */
#include "wrappers/CpuAffinity.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "wrappers/Failure.h"

cpu_set_t allowed_cpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // Pid 0 stands for the caller, here and in pin_to_cpu().
    if (sched_getaffinity(0, sizeof cpus, &cpus) == -1) {
        fatal_system("CpuAffinity::allowed_cpus: sched_getaffinity()");
    }
    return cpus;
}

void pin_to_cpu(int cpu, const char *who) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    if (sched_setaffinity(0, sizeof cpus, &cpus) == -1) {
        fatal("CpuAffinity::pin_to_cpu: sched_setaffinity() for the %s on CPU %d: %s", who, cpu,
              std::strerror(errno));
    }
}

std::string cpu_list(const cpu_set_t &cpus) {
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &cpus)) {
            continue;
        }
        // Stretches the range while the next CPU is in the set: 0, 1, 2, 3 and 8 give "0-3,8", a
        // lone CPU getting no dash.
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &cpus)) {
            ++last;
        }
        if (!list.empty()) {
            list += ',';
        }
        list += std::to_string(cpu);
        if (last > cpu) {
            list += '-';
            list += std::to_string(last);
        }
        // The loop's own increment then steps past the range just written.
        cpu = last;
    }
    return list;
}

void pin_ends(const cpu_set_t &allowed, const char *program, PinnedEnd own, PinnedEnd other) {
    for (const PinnedEnd &end : {own, other}) {
        if (!CPU_ISSET(end.cpu, &allowed)) {
            fatal("%s: CPU %d for the %s is not one this process may run on (%s)", program, end.cpu,
                  end.who, cpu_list(allowed).c_str());
        }
    }
    pin_to_cpu(own.cpu, own.who);
}
