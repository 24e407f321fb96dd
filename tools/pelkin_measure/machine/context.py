"""The context a figure needs beside it to be compared with one from
elsewhere: machine, kernel, CPU, frequencies, pipe limits."""

import datetime
import os
import platform
import socket

from ..core.cpus import format_cpus
from .pipes import pipe_capacity
from .topology import SYSFS, read_text


def cpu_model():
    text = read_text("/proc/cpuinfo", "")
    for line in text.splitlines():
        key, _, value = line.partition(":")
        if key.strip() in ("model name", "Processor", "cpu model"):
            return value.strip()
    return platform.processor() or "unknown"


def default_pipe_capacity():
    try:
        return pipe_capacity()
    except ValueError:
        return None


def read_int(path):
    text = read_text(path)
    return int(text) if text and text.isdigit() else None


def load_average():
    try:
        return [round(value, 2) for value in os.getloadavg()]
    except OSError:
        return None


def frequency(cpu):
    """The scaling governor and frequencies in MHz of one CPU, where readable."""
    base = os.path.join(SYSFS, "cpu", f"cpu{cpu}", "cpufreq")
    mhz = {}
    for key, name in (("current_mhz", "scaling_cur_freq"),
                      ("min_mhz", "scaling_min_freq"), ("max_mhz", "scaling_max_freq")):
        khz = read_int(os.path.join(base, name))
        mhz[key] = round(khz / 1000) if khz is not None else None
    return {"governor": read_text(os.path.join(base, "scaling_governor")), **mhz}


def vulnerabilities():
    base = os.path.join(SYSFS, "cpu", "vulnerabilities")
    try:
        names = sorted(os.listdir(base))
    except OSError:
        return {}
    return {name: read_text(os.path.join(base, name), "unreadable") for name in names}


def machine_context(topology, allowed, cpus_used=()):
    """What a figure needs beside it to be compared with one from elsewhere."""
    cpu = min(cpus_used) if cpus_used else min(allowed)
    return {
        "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "hostname": socket.gethostname(),
        "kernel_release": platform.release(),
        "kernel_version": platform.version(),
        "machine": platform.machine(),
        "cpu_model": cpu_model(),
        "cpus_online": os.cpu_count(),
        "cpus_allowed": format_cpus(allowed),
        "cores": len(topology.cores(topology.core)),
        "threads_per_core": topology.threads_per_core(),
        "llcs": len(set(topology.llc.values())),
        "numa_nodes": len(set(topology.node.values())),
        "cpufreq": {"cpu": cpu, **frequency(cpu)},
        "vulnerabilities": vulnerabilities(),
        "default_pipe_capacity": default_pipe_capacity(),
        "pipe_max_size": read_int("/proc/sys/fs/pipe-max-size"),
        "python": platform.python_version(),
    }
