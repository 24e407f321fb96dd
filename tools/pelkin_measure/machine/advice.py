"""What in this machine's fingerprint makes figures move, each warning
naming the setting and how to change it: what `pelkin-sweep system`
reads and shows. It changes nothing."""

import time

from ..core.cpus import cpus_or_none, format_cpus
from ..core.display import escaped_lines
from ..core.failure import PROG
from ..core.files import digits
from .fingerprint import Watch, read_fingerprint
from .host import allowed_cpus, cpu_times, load_average, runnable_on, time_shares
from .topology import Topology, default_placement
from .words import fingerprint_lines


SCHEMA = "pelkin-system/1"
DEFAULT_SAMPLE = 0.5


# Shares of the CPUs' time above which a warning is worth its line.
STEAL_LIMIT = 0.01
BUSY_LIMIT = 0.10


def sweep_cpus(host, allowed):
    """(placement in words, CPUs, topology) of a sweep with the default
    placement; the allowed CPUs where the topology cannot be read."""
    topology = Topology(host.sys("devices", "system"))
    try:
        placement = default_placement(topology, allowed)
    except ValueError:
        return f"CPUs {format_cpus(allowed)}", set(allowed), topology
    return placement.describe(), set(placement.sender) | set(placement.receiver), topology


def percent(share):
    return None if share is None else round(100 * share, 2)


def look(host, sample_s):
    """Everything `system` shows, as the document --json writes."""
    allowed = allowed_cpus(host)
    described, cpus, topology = sweep_cpus(host, allowed)
    fingerprint = read_fingerprint(host, cpus, allowed, topology)
    watch = Watch(host, cpus)
    if sample_s:
        time.sleep(sample_s)
    seen = watch.finish()
    fingerprint["observed"].update(seen)
    zeros = {cpu: {field: 0 for field in ticks} for cpu, ticks in cpu_times(host).items()}
    steal_since_boot, _ = time_shares(zeros, cpu_times(host), cpus)
    siblings = {}
    for cpu in sorted(cpus):
        others = topology.core.get(cpu, {cpu}) - {cpu}
        if others:
            siblings[str(cpu)] = format_cpus(others)
    document = {"schema": SCHEMA, "fingerprint": fingerprint,
                "placement": described, "cpus": format_cpus(cpus),
                "load_average": load_average(host),
                "steal_since_boot_percent": percent(steal_since_boot),
                "runnable_on_cpus": runnable_on(host, cpus),
                "smt_siblings_of_cpus": siblings}
    document["warnings"] = warnings(document)
    return document


def warning(setting, text, how):
    return {"setting": setting, "text": f"{text}; {how}"}


def warnings(document):
    """[{setting, text}] for what makes figures move here, pyperf's way."""
    fingerprint = document["fingerprint"]
    cpu, freq, kernel = fingerprint["cpu"], fingerprint["frequency"], fingerprint["kernel"]
    observed, cgroup = fingerprint["observed"], fingerprint["cgroup"]
    cpus = document["cpus"]
    found = []
    if freq["governor"] and freq["governor"] != "performance":
        found.append(warning(
            "scaling_governor", f"the cpufreq governor of CPUs {cpus} is {freq['governor']}, "
            "so the clock follows the load", "set performance with 'cpupower frequency-set "
            "-g performance', or write it to /sys/devices/system/cpu/cpuN/cpufreq/"
            "scaling_governor"))
    if freq["boost"]:
        found.append(warning(
            "boost", "boost is on: the clock rises and falls with temperature and the "
            "other cores' load", "turn it off with 'echo 0 > /sys/devices/system/cpu/"
            "cpufreq/boost' (intel_pstate: 'echo 1 > /sys/devices/system/cpu/intel_pstate/"
            "no_turbo')"))
    if cpu["isolated"] == "":
        found.append(warning(
            "isolcpus", "no CPU is isolated: other tasks and interrupts share the CPUs "
            "measured", "boot with isolcpus=, nohz_full= and rcu_nocbs= naming CPUs to keep "
            "for measuring, and give them to --placement"))
    elif cpu["isolated"] and not set(cpu_set(cpus)) <= set(cpu_set(cpu["isolated"])):
        found.append(warning(
            "isolcpus", f"CPUs {cpus} of the default placement are not all among the "
            f"isolated CPUs {cpu['isolated']}", "choose isolated ones with --placement S:R"))
    steal = [share for share in (observed["steal_percent"],
                                 document["steal_since_boot_percent"]) if share is not None]
    if steal and max(steal) > 100 * STEAL_LIMIT:
        found.append(warning(
            "steal", f"the hypervisor took {max(steal):.1f}% of CPUs {cpus} (steal time in "
            "/proc/stat): other guests share the host's CPUs", "ask for dedicated, pinned "
            "vCPUs, or measure on bare metal"))
    for each, others in document["smt_siblings_of_cpus"].items():
        found.append(warning(
            "smt", f"CPU {each} of the default placement shares its core with CPU {others} "
            "(SMT): what runs there slows that end", "turn SMT off with 'echo off > "
            "/sys/devices/system/cpu/smt/control' (or boot with nosmt), or keep the sibling "
            "idle"))
    if kernel["sched_autogroup_enabled"] == 1:
        found.append(warning(
            "sched_autogroup_enabled", "sched_autogroup_enabled is 1: the scheduler shares "
            "CPU time between sessions before tasks", "turn it off with 'sysctl "
            "kernel.sched_autogroup_enabled=0'"))
    quota = (cgroup["cpu_max"] or "max").split()
    if quota[0] != "max":
        share = f" ({int(quota[0]) / int(quota[1]):g} CPUs)" \
            if len(quota) == 2 and digits(quota[0]) and digits(quota[1]) \
            and int(quota[1]) else ""
        found.append(warning(
            "cpu.max", f"the cgroup limits this process's CPU time to {cgroup['cpu_max']}"
            f"{share}: a throttled run stalls", "raise the limit (cpu.max 'max'), or "
            "measure outside the cgroup"))
    busy, runnable = observed["busy_percent"], document["runnable_on_cpus"]
    said = [f"CPUs {cpus} were busy {busy:.0f}% of {observed['seconds']:g} s"
            if busy is not None and busy > 100 * BUSY_LIMIT else None,
            f"{runnable} other thread(s) were running or ready to run there" if runnable
            else None]
    if runnable and not said[0]:
        said[1] = f"{runnable} other thread(s) were running or ready to run on CPUs {cpus}"
    if any(said):
        found.append(warning(
            "load", " and ".join(part for part in said if part) + ": other work runs where "
            "a sweep would", "stop it (find it with top, or ps -eo pid,psr,comm), or choose "
            "idle CPUs with --placement"))
    load, online = document["load_average"], cpu_set(cpu["cpus_online"] or "")
    if load and online and load[0] > len(online):
        found.append(warning(
            "loadavg", f"the load average {load[0]:g} is above the {len(online)} CPUs online: "
            "the machine is overcommitted, and whatever CPUs a sweep takes, others wait for "
            "them", "wait for a quieter time, or stop what runs (top)"))
    if fingerprint["virtualisation"]["hypervisor"]:
        vendor = fingerprint["virtualisation"]["vendor"] or "of unknown kind"
        found.append(warning(
            "hypervisor", f"this is a guest of a hypervisor, {vendor}: the host's other "
            "guests and its power states move the figures", "compare only runs of one "
            "machine, interleaved (variants in one sweep), or measure on bare metal"))
    return found


def cpu_set(text):
    """The CPUs a list names; none for an empty, missing or malformed one
    (a saved document may hold anything)."""
    return (cpus_or_none(text) or frozenset()) if isinstance(text, str) and text else frozenset()


def render(document):
    fingerprint = document["fingerprint"]
    observed = fingerprint["observed"]
    load = document["load_average"]
    lines = fingerprint_lines(fingerprint) + [
        f"default placement: {document['placement']}",
        "load average: " + (" ".join(f"{value:g}" for value in load) if load
                            else "not readable"),
        f"steal on CPUs {document['cpus']}: "
        + shown_percent(document["steal_since_boot_percent"]) + " since boot, "
        + shown_percent(observed["steal_percent"]) + f" over {observed['seconds']:g} s; busy "
        + shown_percent(observed["busy_percent"])]
    lines += [f"warning: {entry['setting']}: {entry['text']}" for entry in document["warnings"]]
    count = len(document["warnings"])
    lines.append(f"{count} warning{'' if count == 1 else 's'}; {PROG} system changes nothing")
    return escaped_lines(lines)


def shown_percent(value):
    return "not readable" if value is None else f"{value:g}%"
