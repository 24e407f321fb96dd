"""Reading this machine's /proc and /sys, or trees shaped like them (for
tests): the files as text, /proc/cpuinfo, the kernel's command line through
an allowlist, /proc/stat's CPU times, the load, the CPUs allowed, the
process's cgroup. The machine's readers take a Host (the topology, the
folder of its sysfs tree), so that a fake tree stands in for all of it."""

import os
import re
import shlex

from ..core.cpus import cpus_or_none, format_cpus, parse_cpus
from ..core.files import digits, read_bytes, read_text


# The command line can hold anything (secrets passed to init, addresses):
# only the parameters that move scheduling, copies and CPU speed are kept.
CMDLINE_NAMES = frozenset((
    "isolcpus", "nohz_full", "nohz", "rcu_nocbs", "rcu_nocb_poll", "irqaffinity",
    "mitigations", "nosmt", "nopti", "pti", "spectre_v2", "spec_store_bypass_disable",
    "retbleed", "spec_rstack_overflow", "preempt", "threadirqs", "idle", "nowatchdog",
    "skew_tick", "intel_pstate", "amd_pstate", "transparent_hugepage", "clocksource",
    "tsc", "nosoftlockup", "hugepages", "default_hugepagesz"))
CMDLINE_PREFIXES = ("cpufreq.", "cpuidle.", "cpuidle_haltpoll.", "haltpoll.",
                    "intel_idle.", "processor.", "rcupdate.", "sched_")


# The columns of a CPU line of /proc/stat, in order.
STAT_FIELDS = ("user", "nice", "system", "idle", "iowait", "irq", "softirq", "steal")
IDLE_FIELDS = ("idle", "iowait")


class Host:
    """Where /proc and /sys are: the real ones, or fake trees."""

    def __init__(self, proc="/proc", sys="/sys"):
        self.proc_root = proc
        self.sys_root = sys

    def proc(self, *parts):
        return os.path.join(self.proc_root, *parts)

    def sys(self, *parts):
        return os.path.join(self.sys_root, *parts)

    def text(self, path):
        """A file's text without its surrounding blanks, or None."""
        return read_text(path)

    def number(self, path):
        text = self.text(path)
        return int(text) if text is not None and re.fullmatch(r"-?\d+", text) else None

    def cpu_list(self, path):
        """A CPU list file's CPUs written as format_cpus writes them ("" for
        none), or None where it is missing or no CPU list."""
        text = self.text(path)
        if text is None or text == "":
            return text
        cpus = cpus_or_none(text)
        return None if cpus is None else format_cpus(cpus)

    def listing(self, path):
        try:
            return sorted(os.listdir(path))
        except OSError:
            return None

    def cpu(self, *parts):
        return self.sys("devices", "system", "cpu", *parts)


def cpuinfo(host):
    """[{field: value}] of /proc/cpuinfo, one per processor, or []."""
    text = host.text(host.proc("cpuinfo")) or ""
    found = []
    for block in re.split(r"\n\s*\n", text):
        entry = {}
        for line in block.splitlines():
            key, colon, value = line.partition(":")
            if colon:
                entry[key.strip()] = value.strip()
        if entry:
            found.append(entry)
    return found


# A value is kept only where it is written in its parameter's own syntax:
# a CPU list (isolcpus with its flags first), or a word or number, commas
# allowed, with no blank and no quote. Anything else, such as a quoted
# value that carries more after the list it begins with, is not shown: it
# is None, not readable.
CPU_LIST_NAMES = frozenset(("isolcpus", "nohz_full", "rcu_nocbs", "irqaffinity"))
CPU_LIST = r"(?:\d{1,4}(?:-\d{1,4}(?::\d{1,4}/\d{1,4})?)?|N)(?:,(?:\d{1,4}(?:-\d{1,4}" \
    r"(?::\d{1,4}/\d{1,4})?)?|N))*"
VALUE_SYNTAX = {
    "isolcpus": re.compile(r"(?:(?:nohz|domain|managed_irq),)*" + CPU_LIST, re.ASCII),
    "cpu list": re.compile(CPU_LIST, re.ASCII),
    "word": re.compile(r"[A-Za-z0-9_.:+-]{1,64}(?:,[A-Za-z0-9_.:+-]{1,64}){0,15}", re.ASCII),
}


def cmdline_value(name, value):
    """The value as written where it has its parameter's syntax, else None."""
    syntax = VALUE_SYNTAX["isolcpus" if name == "isolcpus" else
                          "cpu list" if name in CPU_LIST_NAMES else "word"]
    return value if syntax.fullmatch(value) else None


def cmdline_parameters(text):
    """{name: value, True for a bare flag, or None for a value not in its
    parameter's syntax} of the allowlisted parameters of a kernel command
    line; what follows '--' is init's, and left out."""
    try:
        words = shlex.split(text)
    except ValueError:
        words = text.split()
    found = {}
    for word in words:
        if word == "--":
            break
        name, equals, value = word.partition("=")
        known = name in CMDLINE_NAMES or name.startswith(CMDLINE_PREFIXES)
        if known and re.fullmatch(r"[A-Za-z0-9_.-]{1,64}", name, re.ASCII):
            found[name] = cmdline_value(name, value) if equals else True
    return found


def cpu_times(host):
    """{cpu: {field: ticks}} of /proc/stat's per-CPU lines, or {}."""
    text = host.text(host.proc("stat")) or ""
    times = {}
    for line in text.splitlines():
        words = line.split()
        if words and re.fullmatch(r"cpu\d+", words[0]):
            values = [int(word) for word in words[1:1 + len(STAT_FIELDS)] if digits(word)]
            values += [0] * (len(STAT_FIELDS) - len(values))
            times[int(words[0][3:])] = dict(zip(STAT_FIELDS, values))
    return times


def time_shares(before, after, cpus):
    """(steal, busy) as fractions of the time that passed between two
    cpu_times() on the CPUs given, or (None, None) where none of them shows
    any time passing."""
    total = steal = busy = 0
    for cpu in cpus:
        if cpu not in before or cpu not in after:
            continue
        spent = {field: after[cpu][field] - before[cpu][field] for field in STAT_FIELDS}
        total += sum(spent.values())
        steal += spent["steal"]
        busy += sum(value for field, value in spent.items()
                    if field not in IDLE_FIELDS and field != "steal")
    if total <= 0:
        return None, None
    return steal / total, busy / total


def runnable_on(host, cpus):
    """How many threads, this process's aside, are running or waiting to run
    (state R) with one of cpus as the CPU they last ran on; None where /proc
    shows no process at all."""
    own = str(os.getpid())
    count, seen = 0, False
    for pid in host.listing(host.proc_root) or []:
        if not digits(pid):
            continue
        seen = True
        if pid == own:
            continue
        for task in host.listing(host.proc(pid, "task")) or []:
            text = host.text(host.proc(pid, "task", task, "stat")) or ""
            fields = text.rpartition(")")[2].split()
            # After the name: the state is field 3, the last CPU field 39.
            if len(fields) > 36 and fields[0] == "R" and digits(fields[36]) \
                    and int(fields[36]) in cpus:
                count += 1
    return count if seen else None


def allowed_cpus(host=None):
    """The CPUs this process may run on: as the kernel says, or as the
    status in host's /proc says (a fake tree's, the CPUs of its process)."""
    if host is None:
        return frozenset(os.sched_getaffinity(0))
    for line in (host.text(host.proc("self", "status")) or "").splitlines():
        key, _, value = line.partition(":")
        if key == "Cpus_allowed_list":
            try:
                return parse_cpus(value.strip())
            except ValueError:
                break
    return frozenset(os.sched_getaffinity(0))


def load_average(host):
    """The load averages over 1, 5 and 15 minutes, or None."""
    words = (host.text(host.proc("loadavg")) or "").split()
    try:
        return [float(word) for word in words[:3]] if len(words) >= 3 else None
    except ValueError:
        return None


def cgroup_limits(host):
    """The CPU quota, CPU set and memory limit of this process's cgroup, in
    the cgroup v2 form ("max 100000", "0-3", "max"), read from v1's files
    where the controller is mounted the old way; None where unreadable."""
    paths = {}
    for line in (host.text(host.proc("self", "cgroup")) or "").splitlines():
        _, controllers, path = (line.split(":", 2) + ["", ""])[:3]
        for controller in controllers.split(",") if controllers else [""]:
            paths[controller] = path.lstrip("/")
    found = {"version": None, "cpu_max": None, "cpuset_cpus_effective": None,
             "memory_max": None}
    base = host.sys("fs", "cgroup")
    if "" in paths:
        controllers = host.text(os.path.join(base, "cgroup.controllers"))
        unified = base if controllers is not None else os.path.join(base, "unified")
        folder = os.path.join(unified, paths[""])
        for key, name in (("cpu_max", "cpu.max"), ("cpuset_cpus_effective",
                                                   "cpuset.cpus.effective"),
                          ("memory_max", "memory.max")):
            found[key] = host.text(os.path.join(folder, name))
            # The root cgroup has no limits, and so no files for them.
            if found[key] is None and not paths[""] and name.split(".")[0] in (
                    controllers or "").split() and name != "cpuset.cpus.effective":
                found[key] = "max"
        if any(found[key] is not None for key in found if key != "version"):
            found["version"] = 2
    v1 = {}
    if "cpu" in paths:
        folder = os.path.join(base, "cpu", paths["cpu"])
        quota = host.number(os.path.join(folder, "cpu.cfs_quota_us"))
        period = host.number(os.path.join(folder, "cpu.cfs_period_us"))
        if quota is not None and period is not None:
            v1["cpu_max"] = f"{'max' if quota < 0 else quota} {period}"
    if "cpuset" in paths:
        v1["cpuset_cpus_effective"] = host.text(
            os.path.join(base, "cpuset", paths["cpuset"], "cpuset.effective_cpus"))
    if "memory" in paths:
        limit = host.number(os.path.join(base, "memory", paths["memory"],
                                         "memory.limit_in_bytes"))
        if limit is not None:
            # v1 says "no limit" with a huge number, rounded to pages.
            v1["memory_max"] = "max" if limit >= 2**62 else str(limit)
    for key, value in v1.items():
        if found[key] is None and value is not None:
            found[key] = value
            found["version"] = found["version"] or 1
    return found


def dimm_speeds(host):
    """The speeds in MT/s of the memory modules DMI describes (table type
    17, configured speed where given), or None where /sys does not show
    them, as it mostly does not to users other than root."""
    base = host.sys("firmware", "dmi", "entries")
    speeds = []
    for entry in host.listing(base) or []:
        if not entry.startswith("17-"):
            continue
        # An entry's raw bytes are a few dozen; its first 64 hold the speeds.
        raw = read_bytes(os.path.join(base, entry, "raw"), 4096)
        if raw is None:
            continue
        raw = raw[:64]
        length = raw[1] if len(raw) > 1 else 0
        speed = 0
        for offset in (0x20, 0x15):  # configured speed, then the rated one
            if length >= offset + 2 and len(raw) >= offset + 2:
                speed = speed or int.from_bytes(raw[offset:offset + 2], "little")
        if speed and speed != 0xFFFF:
            speeds.append(speed)
    return sorted(set(speeds)) or None
