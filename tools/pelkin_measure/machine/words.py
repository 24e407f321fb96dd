"""A fingerprint in words: the lines a sweep's header and `pelkin-sweep
system` show, one or two for each group of what matters."""

from ..core.display import escaped_lines

UNREADABLE = "not readable"


def shown(value, unit=""):
    if value is None:
        return UNREADABLE
    if value is True or value is False:
        return "on" if value else "off"
    return f"{value}{unit}"


def caches_text(caches):
    if not caches:
        return UNREADABLE
    parts = []
    for name, entry in caches.items():
        if entry["instances"] == 1:
            parts.append(f"{name} {entry['size']} shared by CPUs {entry['shared_cpus'][0]}")
        else:
            parts.append(f"{name} {entry['size']} x{entry['instances']}")
    return ", ".join(parts)


def cmdline_text(parameters):
    if parameters is None:
        return UNREADABLE
    if not parameters:
        return "none of the parameters that matter"
    return " ".join(name if value is True else f"{name}={UNREADABLE if value is None else value}"
                    for name, value in parameters.items())


def mitigations_text(vulnerabilities):
    """How many vulnerabilities are mitigated, left open, or do not apply."""
    if vulnerabilities is None:
        return UNREADABLE
    counts = {}
    for text in vulnerabilities.values():
        word = (text or "unreadable").split(":")[0].strip().lower()
        word = "mitigated" if word == "mitigation" else word
        counts[word] = counts.get(word, 0) + 1
    open_ones = [name for name, text in vulnerabilities.items()
                 if (text or "").startswith("Vulnerable")]
    summary = ", ".join(f"{count} {word}" for word, count in sorted(counts.items()))
    return summary + (f" ({', '.join(open_ones)})" if open_ones else "")


def mhz_text(mhz):
    if not mhz:
        return UNREADABLE
    return ", ".join(f"CPU {cpu} {shown(value, ' MHz')}" for cpu, value in mhz.items())


def memory_text(memory):
    total = memory["total_kib"]
    size = UNREADABLE if total is None else f"{total / 2**20:.1f} GiB"
    speeds = memory["dimm_mts"]
    dimms = "DIMM speed not shown" if not speeds else \
        "DIMMs at " + ", ".join(f"{speed} MT/s" for speed in speeds)
    return f"{size}, {dimms}"


def fingerprint_lines(fingerprint):
    """The header's lines of a fingerprint, without their '# ', what came
    from the machine escaped for display."""
    cpu, freq = fingerprint["cpu"], fingerprint["frequency"]
    virt, kernel = fingerprint["virtualisation"], fingerprint["kernel"]
    cgroup, observed = fingerprint["cgroup"], fingerprint["observed"]
    isolated = cpu["isolated"]
    return escaped_lines([
        f"cpu: {shown(cpu['model_name'])} ({shown(cpu['vendor'])} family "
        f"{shown(cpu['family'])} model {shown(cpu['model'])} stepping "
        f"{shown(cpu['stepping'])}, microcode {shown(cpu['microcode'])})",
        f"caches: {caches_text(cpu['caches'])}",
        f"isolated CPUs: {'none' if isolated == '' else shown(isolated)}; nohz_full "
        f"{shown(cpu['nohz_full'])}; SMT control {shown(cpu['smt_control'])}",
        f"frequency: driver {shown(freq['driver'])}, governor {shown(freq['governor'])}, "
        f"boost {shown(freq['boost'])}, idle {shown(freq['idle_driver'])}/"
        f"{shown(freq['idle_governor'])}; {mhz_text(observed['mhz_before'])}",
        "virtualisation: " + ("none (no hypervisor flag)" if virt["hypervisor"] is False
                              else f"hypervisor {shown(virt['vendor'])}"
                              if virt["hypervisor"] else UNREADABLE),
        f"kernel command line: {cmdline_text(kernel['cmdline'])}",
        f"preemption: {shown(kernel['preemption'])}; clocksource "
        f"{shown(kernel['clocksource'])}; mitigations: "
        f"{mitigations_text(kernel['vulnerabilities'])}",
        f"kernel settings: transparent_hugepage {shown(kernel['transparent_hugepage'])}, "
        f"sched_autogroup_enabled {shown(kernel['sched_autogroup_enabled'])}, "
        f"pipe-user-pages-soft {shown(kernel['pipe_user_pages_soft'])}",
        f"cgroup: cpu.max {shown(cgroup['cpu_max'])}, cpuset.cpus.effective "
        f"{shown(cgroup['cpuset_cpus_effective'])}, memory.max {shown(cgroup['memory_max'])}",
        f"memory: {memory_text(fingerprint['memory'])}",
        f"machine: {shown(fingerprint['machine'])} (a digest of the CPU model and counts, caches, "
        "memory and hypervisor)",
    ])


# Above these, what the CPUs went through during a sweep is worth a warning.
STEAL_WARNING_PERCENT = 1.0
CLOCK_WARNING_SHARE = 0.05


def observed_warnings(fingerprint):
    """What the sweep's CPUs went through that moves its figures: steal time
    and a clock that changed between the start and the end."""
    if not isinstance(fingerprint, dict):
        return []
    observed = fingerprint.get("observed") or {}
    found = []
    steal = observed.get("steal_percent")
    if steal is not None and steal > STEAL_WARNING_PERCENT:
        found.append(f"the hypervisor took {steal:.1f}% of CPUs {observed['cpus']} during the "
                     "sweep (steal time): other guests shared the host's CPUs")
    before, after = observed.get("mhz_before") or {}, observed.get("mhz_after") or {}
    for cpu, start in before.items():
        end = after.get(cpu)
        if start and end and abs(end - start) > CLOCK_WARNING_SHARE * start:
            found.append(f"CPU {cpu}'s clock went from {start} to {end} MHz during the sweep")
    return found
