"""The machine behind a figure: CPU, caches, frequency, virtualisation,
kernel settings, cgroup limits and memory, read from /proc and /sys (or
fake trees), each item null where it cannot be read; a `machine` digest
over what identifies the hardware, so that files group by machine whatever
kernel they ran; and what was seen over a sweep: the frequencies of the
CPUs used before and after, their steal and busy time."""

import hashlib
import json
import math
import re
import time

from ..core.cpus import cpus_or_none, format_cpus
from ..core.files import digits
from .host import (Host, allowed_cpus, cgroup_limits, cmdline_parameters, cpu_times, cpuinfo,
                   dimm_speeds, time_shares)
from .topology import Topology


SCHEMA = "pelkin-fingerprint/1"


# The groups of a fingerprint that describe the machine and its settings;
# "observed" holds what a sweep saw, which differs every time.
GROUPS = ("cpu", "frequency", "virtualisation", "kernel", "cgroup", "memory")


def bracketed(text):
    """The chosen word of a sysfs choice such as 'always [madvise] never'."""
    if text is None:
        return None
    match = re.search(r"\[([^\]]*)\]", text)
    return match.group(1) if match else text


def integer(text):
    return int(text) if text is not None and digits(text) else None


def caches(host, topology):
    """{"L2": {size, instances, shared_cpus}, "L3": ...}: the data and unified
    caches from level 2 up, with the CPU sets that share each instance."""
    found = {}
    for cpu in sorted(topology.core):
        base = host.cpu(f"cpu{cpu}", "cache")
        for index in host.listing(base) or []:
            if not index.startswith("index"):
                continue
            read = {name: host.text(f"{base}/{index}/{name}") for name in ("level", "type", "size")}
            shared = host.cpu_list(f"{base}/{index}/shared_cpu_list")
            if not re.fullmatch(r"\d{1,2}", read["level"] or "", re.ASCII) \
                    or int(read["level"]) < 2 or read["type"] == "Instruction" or not shared:
                continue
            entry = found.setdefault(f"L{read['level']}", {"sizes": set(), "shared": set()})
            entry["sizes"].add(read["size"] or "?")
            entry["shared"].add(shared)
    return {name: {"size": ",".join(sorted(entry["sizes"])), "instances": len(entry["shared"]),
                   "shared_cpus": sorted(entry["shared"],
                                         key=lambda text: min(cpus_or_none(text)))}
            for name, entry in sorted(found.items())} or None


def current_mhz(host, cpus, infos):
    """{cpu: MHz now} from cpufreq, else from /proc/cpuinfo's 'cpu MHz'
    (which a guest often has without cpufreq); None where neither says."""
    by_processor = {entry.get("processor"): entry for entry in infos}
    found = {}
    for cpu in sorted(cpus):
        khz = host.number(host.cpu(f"cpu{cpu}", "cpufreq", "scaling_cur_freq"))
        if khz is not None:
            found[str(cpu)] = round(khz / 1000)
            continue
        text = by_processor.get(str(cpu), {}).get("cpu MHz")
        try:
            found[str(cpu)] = round(float(text))
        except (TypeError, ValueError):
            found[str(cpu)] = None
    return found


def boost(host, cpus):
    """Whether the CPUs may run above their base clock: True, False, or None
    where no driver says."""
    shared = host.number(host.cpu("cpufreq", "boost"))
    if shared is not None:
        return shared == 1
    no_turbo = host.number(host.cpu("intel_pstate", "no_turbo"))
    if no_turbo is not None:
        return no_turbo == 0
    per_cpu = [host.number(host.cpu(f"cpu{cpu}", "cpufreq", "boost")) for cpu in sorted(cpus)]
    if any(value is not None for value in per_cpu):
        return any(value == 1 for value in per_cpu)
    return None


def frequency(host, cpus):
    drivers = [host.text(host.cpu("cpufreq", "policy0", "scaling_driver"))] + [
        host.text(host.cpu(f"cpu{cpu}", "cpufreq", "scaling_driver")) for cpu in sorted(cpus)]
    governors = sorted({governor for governor in (
        host.text(host.cpu(f"cpu{cpu}", "cpufreq", "scaling_governor")) for cpu in cpus)
        if governor})
    idle_governor = host.text(host.cpu("cpuidle", "current_governor")) or \
        host.text(host.cpu("cpuidle", "current_governor_ro"))
    return {"driver": next((driver for driver in drivers if driver), None),
            "governor": ",".join(governors) or None,
            "boost": boost(host, cpus),
            "idle_driver": host.text(host.cpu("cpuidle", "current_driver")),
            "idle_governor": idle_governor}


def hypervisor(host, flags):
    """(flag, vendor): the CPU's hypervisor flag, and who the hypervisor is
    as far as /sys tells ("none" without the flag, None unknown)."""
    if flags is None:
        return None, None
    if "hypervisor" not in flags:
        return False, "none"
    kind = host.text(host.sys("hypervisor", "type"))
    if kind:
        return True, kind
    vendor = host.text(host.sys("class", "dmi", "id", "sys_vendor"))
    product = host.text(host.sys("class", "dmi", "id", "product_name"))
    if vendor:
        return True, " ".join(part for part in (vendor, product) if part)
    clocks = host.text(host.cpu("..", "clocksource", "clocksource0",
                                "available_clocksource")) or ""
    for clock, name in (("kvm-clock", "KVM"), ("hyperv_clocksource", "Hyper-V"),
                        ("xen", "Xen"), ("vmware", "VMware")):
        if clock in clocks:
            return True, f"{name} (from its clock, {clock})"
    return True, None


def preemption(host, version, parameters):
    """The kernel's preemption model, as the build and the boot set it."""
    chosen = host.text(host.sys("kernel", "debug", "sched", "preempt"))
    match = re.search(r"\((\w+)\)", chosen or "")
    if match:
        return f"{match.group(1)} (PREEMPT_DYNAMIC)"
    if version is None:
        return None
    if "PREEMPT_RT" in version:
        return "full, real-time (PREEMPT_RT)"
    if "PREEMPT_DYNAMIC" in version:
        asked = (parameters or {}).get("preempt")
        return f"{asked} (PREEMPT_DYNAMIC, preempt={asked})" if isinstance(asked, str) \
            else "the build's default (PREEMPT_DYNAMIC)"
    if re.search(r"\bPREEMPT\b", version):
        return "full (PREEMPT)"
    return "none or voluntary (no PREEMPT in the version)"


def vulnerabilities(host):
    base = host.cpu("vulnerabilities")
    names = host.listing(base)
    if names is None:
        return None
    return {name: host.text(f"{base}/{name}") for name in names}


def kernel(host):
    version = host.text(host.proc("sys", "kernel", "version"))
    line = host.text(host.proc("cmdline"))
    parameters = None if line is None else cmdline_parameters(line)
    thp = host.sys("kernel", "mm", "transparent_hugepage")
    return {"release": host.text(host.proc("sys", "kernel", "osrelease")),
            "version": version,
            "cmdline": parameters,
            "preemption": preemption(host, version, parameters),
            "clocksource": host.text(host.cpu("..", "clocksource", "clocksource0",
                                              "current_clocksource")),
            "vulnerabilities": vulnerabilities(host),
            "transparent_hugepage": bracketed(host.text(f"{thp}/enabled")),
            "transparent_hugepage_defrag": bracketed(host.text(f"{thp}/defrag")),
            "sched_autogroup_enabled": host.number(
                host.proc("sys", "kernel", "sched_autogroup_enabled")),
            "pipe_max_size": host.number(host.proc("sys", "fs", "pipe-max-size")),
            "pipe_user_pages_soft": host.number(host.proc("sys", "fs", "pipe-user-pages-soft"))}


def memory(host):
    total = None
    for line in (host.text(host.proc("meminfo")) or "").splitlines():
        match = re.fullmatch(r"MemTotal:\s*(\d+)\s*kB", line.strip())
        if match:
            total = int(match.group(1))
    return {"total_kib": total, "dimm_mts": dimm_speeds(host)}


def identity(fingerprint):
    """What identifies the hardware, and nothing of the kernel, the
    microcode, the load or the time. Memory is taken in whole GiB rounded
    up, since each kernel keeps a slightly different share for itself."""
    cpu, memory_group = fingerprint["cpu"], fingerprint["memory"]
    online = cpu["cpus_online"]
    total = memory_group["total_kib"]
    return {"vendor": cpu["vendor"], "model_name": cpu["model_name"],
            "family": cpu["family"], "model": cpu["model"], "stepping": cpu["stepping"],
            "cpus": len(cpus_or_none(online) or ()) or None if online else None,
            "cores": cpu["cores"], "threads_per_core": cpu["threads_per_core"],
            "caches": {name: [entry["size"], entry["instances"]]
                       for name, entry in (cpu["caches"] or {}).items()} or None,
            "numa_nodes": len(cpu["numa_nodes"]) if cpu["numa_nodes"] else None,
            "memory_gib": math.ceil(total / 2**20) if total else None,
            "hypervisor": fingerprint["virtualisation"]["hypervisor"],
            "hypervisor_vendor": fingerprint["virtualisation"]["vendor"]}


def digest(identity_items):
    """A short hash of the identity, or None where nothing of the CPU could
    be read: two unknown machines are not the same machine."""
    if all(identity_items[key] is None for key in ("vendor", "model_name", "cpus")):
        return None
    text = json.dumps(identity_items, sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def read_fingerprint(host=None, cpus_used=(), allowed=None, topology=None):
    """The fingerprint of the machine behind host's trees; cpus_used are the
    CPUs whose governor and frequency count (default: the allowed ones);
    topology, the Topology of host's tree where the caller has read it."""
    host = host or Host()
    allowed = frozenset(allowed) if allowed is not None else allowed_cpus(host)
    cpus = frozenset(cpus_used) or allowed
    infos = cpuinfo(host)
    first = infos[0] if infos else {}
    flags = first.get("flags", first.get("Features"))
    topology = topology or Topology(host.sys("devices", "system"))
    cores = sorted(topology.cores(allowed), key=min)
    nodes = {}
    for cpu, node in topology.node.items():
        nodes.setdefault(str(node), set()).add(cpu)
    flag, vendor = hypervisor(host, None if flags is None else flags.split())
    fingerprint = {
        "schema": SCHEMA,
        "cpu": {"vendor": first.get("vendor_id"),
                "model_name": first.get("model name", first.get("Processor")),
                "family": integer(first.get("cpu family")), "model": integer(first.get("model")),
                "stepping": integer(first.get("stepping")), "microcode": first.get("microcode"),
                "cpus_online": host.cpu_list(host.cpu("online")),
                "cpus_allowed": format_cpus(allowed),
                "cores": len(topology.cores(topology.core)) or None,
                "threads_per_core": topology.threads_per_core() if topology.core else None,
                "smt_siblings": [format_cpus(core) for core in cores] or None,
                "smt_control": host.text(host.cpu("smt", "control")),
                "isolated": host.cpu_list(host.cpu("isolated")),
                "nohz_full": host.cpu_list(host.cpu("nohz_full")),
                "caches": caches(host, topology),
                "numa_nodes": {node: format_cpus(members)
                               for node, members in sorted(nodes.items())} or None},
        "frequency": frequency(host, cpus),
        "virtualisation": {"hypervisor": flag, "vendor": vendor},
        "kernel": kernel(host),
        "cgroup": cgroup_limits(host),
        "memory": memory(host),
    }
    fingerprint["identity"] = identity(fingerprint)
    fingerprint["machine"] = digest(fingerprint["identity"])
    fingerprint["observed"] = {"cpus": format_cpus(cpus),
                               "mhz_before": current_mhz(host, cpus, infos),
                               "mhz_after": None, "steal_percent": None,
                               "busy_percent": None, "seconds": None}
    return fingerprint


class Watch:
    """What a sweep's CPUs went through while it ran: their CPU times at the
    start, and at the end the share stolen by the hypervisor and spent busy,
    with the frequencies after."""

    def __init__(self, host, cpus):
        self.host = host
        self.cpus = frozenset(cpus)
        self.times = cpu_times(host)
        self.started = time.monotonic()

    def finish(self):
        steal, busy = time_shares(self.times, cpu_times(self.host), self.cpus)
        return {"mhz_after": current_mhz(self.host, self.cpus, cpuinfo(self.host)),
                "steal_percent": None if steal is None else round(100 * steal, 2),
                "busy_percent": None if busy is None else round(100 * busy, 2),
                "seconds": round(time.monotonic() - self.started, 3)}


def flatten(value, prefix=""):
    """{"kernel.release": ..., "cpu.caches.L2.size": ...}: every leaf of
    nested objects under a dotted key; lists are leaves."""
    if not isinstance(value, dict):
        return {prefix: value}
    found = {}
    for key, inner in value.items():
        found.update(flatten(inner, f"{prefix}.{key}" if prefix else key))
    if not value and prefix:
        found[prefix] = {}
    return found
