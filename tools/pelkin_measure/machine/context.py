"""The context a figure needs beside it to be compared with one from
elsewhere: machine, kernel, CPU, frequencies, pipe limits."""

import datetime
import gzip
import os
import platform
import socket

from ..core.cpus import format_cpus
from .fingerprint import vulnerabilities
from .host import Host, cpuinfo
from .pipes import pipe_capacity


def cpu_model(host):
    for entry in cpuinfo(host):
        for key, value in entry.items():
            if key in ("model name", "Processor", "cpu model"):
                return value
    return platform.processor() or "unknown"


def default_pipe_capacity():
    try:
        return pipe_capacity()
    except ValueError:
        return None


def cpufreq(host, cpu):
    """The scaling governor and frequencies in MHz of one CPU, where readable."""
    mhz = {}
    for key, name in (("current_mhz", "scaling_cur_freq"),
                      ("min_mhz", "scaling_min_freq"), ("max_mhz", "scaling_max_freq")):
        khz = host.number(host.cpu(f"cpu{cpu}", "cpufreq", name))
        mhz[key] = round(khz / 1000) if khz is not None else None
    return {"governor": host.text(host.cpu(f"cpu{cpu}", "cpufreq", "scaling_governor")), **mhz}


def machine_context(topology, allowed, cpus_used=(), host=None):
    """What a figure needs beside it to be compared with one from elsewhere."""
    host = host or Host()
    cpu = min(cpus_used) if cpus_used else min(allowed)
    return {
        "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "hostname": socket.gethostname(),
        "kernel_release": platform.release(),
        "kernel_version": platform.version(),
        "machine": platform.machine(),
        "cpu_model": cpu_model(host),
        "cpus_online": os.cpu_count(),
        "cpus_allowed": format_cpus(allowed),
        "cores": len(topology.cores(topology.core)),
        "threads_per_core": topology.threads_per_core(),
        "llcs": len(set(topology.llc.values())),
        "numa_nodes": len(set(topology.node.values())),
        "cpufreq": {"cpu": cpu, **cpufreq(host, cpu)},
        # Listed as the fingerprint reads them; a file left unread is said so.
        "vulnerabilities": {name: "unreadable" if text is None else text
                            for name, text in (vulnerabilities(host) or {}).items()},
        "default_pipe_capacity": default_pipe_capacity(),
        "pipe_max_size": host.number(host.proc("sys", "fs", "pipe-max-size")),
        "python": platform.python_version(),
        "cpu_time_split": cpu_time_split(host),
    }


def cpu_time_split(host):
    """How this kernel splits a task's CPU time between user and system:
    "sampled" at its timer tick (CONFIG_TICK_CPU_ACCOUNTING, where the sum
    is exact and the split is not), "exact" where it accounts each switch
    (CONFIG_VIRT_CPU_ACCOUNTING_*), or None where its config cannot be read."""
    text = None
    try:
        with gzip.open(host.proc("config.gz"), "rt") as config:
            text = config.read()
    except (OSError, EOFError, ValueError):
        text = host.text(f"/boot/config-{platform.release()}")
    if not text:
        return None
    if "CONFIG_TICK_CPU_ACCOUNTING=y" in text:
        return "sampled"
    exact = ("CONFIG_VIRT_CPU_ACCOUNTING_GEN=y", "CONFIG_VIRT_CPU_ACCOUNTING_NATIVE=y")
    return "exact" if any(setting in text for setting in exact) else None
