"""What pelkin's measuring tools share: reading sizes and CPU lists, this
machine's CPU topology and the placement of the two ends of the pipe, the
context a figure needs beside it, a private directory to run pelkin in,
running pelkin (or a program that reports like it) with its CPU cost, and
the statistics that make two sets of runs comparable.

Standard library only: the tools run wherever python3 does.
"""

import argparse
import datetime
import fcntl
import itertools
import math
import os
import platform
import re
import select
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import time

FIFO_NAME = "the_named_pipe"
SINK_NAME = "pelkin_sink"
MAX_SIZE = 2**31 - 1
SUFFIXES = {"": 1, "K": 1024, "M": 1024 * 1024}
MIB = 1024 * 1024
GIB = 1024 * MIB
# Older Pythons lack the constant; the value is Linux's.
F_GETPIPE_SZ = getattr(fcntl, "F_GETPIPE_SZ", 1032)
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
SYSFS = "/sys/devices/system"


class MeasureError(Exception):
    """A failure that ends a measurement: a message, and the standard error
    of the program that failed where there is one."""


# ------------------------------------------------------- sizes and CPUs

def argument_type(parse):
    """An argparse type from one of the parsers here, which raise ValueError."""
    def convert(text):
        try:
            return parse(text)
        except ValueError as error:
            raise argparse.ArgumentTypeError(str(error)) from None
    convert.__name__ = parse.__name__
    return convert


def parse_size(text):
    """Bytes, with K (1024) or M (1048576) allowed: '64', '4K', '1M'."""
    match = re.fullmatch(r"\s*(\d+)\s*([kKmM]?)\s*", text)
    if not match:
        raise ValueError(f"invalid size {text!r}: expected a number of bytes, "
                         "optionally with K or M")
    size = int(match.group(1)) * SUFFIXES[match.group(2).upper()]
    if size > MAX_SIZE:
        raise ValueError(f"size {text!r} is too large (at most {MAX_SIZE} bytes)")
    return size


def parse_sizes(text):
    return [parse_size(item) for item in text.split(",")]


def human_size(size):
    for suffix, factor in (("G", GIB), ("M", MIB), ("K", 1024)):
        if size >= factor and size % factor == 0:
            return f"{size // factor}{suffix}"
    return str(size)


def parse_cpus(text, allowed=None):
    """A CPU list like '0', '0,2' or '2-3'; with allowed, limited to it."""
    cpus = set()
    for item in text.split(","):
        match = re.fullmatch(r"\s*(\d+)\s*(?:-\s*(\d+)\s*)?", item)
        if not match:
            raise ValueError(f"invalid CPU list {text!r}")
        first = int(match.group(1))
        last = int(match.group(2)) if match.group(2) else first
        if last < first:
            raise ValueError(f"invalid CPU range {item.strip()!r}")
        cpus.update(range(first, last + 1))
    if allowed is not None:
        check_allowed(cpus, allowed)
    return frozenset(cpus)


def check_allowed(cpus, allowed):
    unavailable = set(cpus) - set(allowed)
    if unavailable:
        raise ValueError(f"CPU {format_cpus(unavailable)} not available "
                         f"(available: {format_cpus(allowed)})")


def format_cpus(cpus):
    """A set of CPUs written compactly, as '0-3,6'."""
    ranges = []
    for cpu in sorted(cpus):
        if ranges and ranges[-1][1] == cpu - 1:
            ranges[-1][1] = cpu
        else:
            ranges.append([cpu, cpu])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in ranges)


def allowed_cpus():
    return frozenset(os.sched_getaffinity(0))


# ------------------------------------------------------------- topology

def read_text(path, default=None):
    try:
        with open(path, errors="replace") as stream:
            return stream.read().strip()
    except OSError:
        return default


class Topology:
    """Which CPUs share a core, a last-level cache and a NUMA node.

    Read from sysfs (or a tree shaped like it, for tests). A CPU whose
    cache or node cannot be read is taken to have one of its own.
    """

    def __init__(self, root=SYSFS):
        self.core = {}  # cpu -> frozenset of its core's hardware threads
        self.llc = {}   # cpu -> frozenset of the CPUs sharing its last cache
        self.node = {}  # cpu -> NUMA node number
        cpu_root = os.path.join(root, "cpu")
        entries = os.listdir(cpu_root) if os.path.isdir(cpu_root) else []
        for entry in entries:
            if re.fullmatch(r"cpu\d+", entry):
                self._read_cpu(int(entry[3:]), os.path.join(cpu_root, entry))
        node_root = os.path.join(root, "node")
        nodes = os.listdir(node_root) if os.path.isdir(node_root) else []
        for entry in nodes:
            if re.fullmatch(r"node\d+", entry):
                cpulist = read_text(os.path.join(node_root, entry, "cpulist"))
                if cpulist:
                    for cpu in parse_cpus(cpulist):
                        self.node[cpu] = int(entry[4:])
        for cpu in self.core:
            self.node.setdefault(cpu, 0)

    def _read_cpu(self, cpu, path):
        siblings = None
        for name in ("core_cpus_list", "thread_siblings_list"):
            text = read_text(os.path.join(path, "topology", name))
            if text:
                siblings = parse_cpus(text)
                break
        self.core[cpu] = siblings or frozenset({cpu})
        best_level, shared = -1, frozenset({cpu})
        cache_root = os.path.join(path, "cache")
        indexes = os.listdir(cache_root) if os.path.isdir(cache_root) else []
        for index in indexes:
            level = read_text(os.path.join(cache_root, index, "level"))
            cpulist = read_text(os.path.join(cache_root, index, "shared_cpu_list"))
            kind = read_text(os.path.join(cache_root, index, "type"), "Unified")
            if not (level and level.isdigit() and cpulist) or kind == "Instruction":
                continue
            if int(level) > best_level:
                best_level, shared = int(level), parse_cpus(cpulist)
        self.llc[cpu] = shared

    def cores(self, cpus):
        return {self.core[cpu] for cpu in cpus if cpu in self.core}

    def threads_per_core(self):
        return max((len(core) for core in self.core.values()), default=1)


# What each placement class asks of the sender CPU a and the receiver CPU b.
CLASSES = {
    "same-cpu": ("both ends on one CPU",
                 lambda t, a, b: a == b),
    "smt": ("two hardware threads of one core",
            lambda t, a, b: a != b and t.core[a] == t.core[b]),
    "same-llc": ("two cores sharing a last-level cache",
                 lambda t, a, b: t.core[a] != t.core[b] and t.llc[a] == t.llc[b]),
    "cross-llc": ("two cores with different last-level caches on one NUMA node",
                  lambda t, a, b: t.llc[a] != t.llc[b] and t.node[a] == t.node[b]),
    "cross-node": ("two CPUs on different NUMA nodes",
                   lambda t, a, b: t.node[a] != t.node[b]),
}
NONE = "none"
CLASS_NAMES = list(CLASSES) + [NONE]
# Two ends on two physical cores, the nearest such pair the machine has.
DEFAULT_ORDER = ("same-llc", "cross-llc", "cross-node", "smt", "same-cpu")


class Placement:
    """Where the two ends of the pipe run: a CPU set for each, or None for
    the scheduler's choice among the CPUs the tool may use."""

    def __init__(self, name, sender, receiver):
        self.name = name
        self.sender = frozenset(sender) if sender is not None else None
        self.receiver = frozenset(receiver) if receiver is not None else None

    def cpus_text(self):
        if self.sender is None:
            return "any"
        if self.receiver is None:
            return f"{format_cpus(self.sender)} shared"
        return f"{format_cpus(self.sender)}:{format_cpus(self.receiver)}"

    def describe(self):
        if self.sender is None:
            return f"{self.name} (the scheduler's choice)"
        if self.receiver is None:
            return f"{self.name} (both ends on CPUs {format_cpus(self.sender)})"
        return (f"{self.name} (sender CPU {format_cpus(self.sender)}, "
                f"receiver CPU {format_cpus(self.receiver)})")

    def as_json(self):
        return {"name": self.name,
                "sender_cpus": sorted(self.sender) if self.sender is not None else None,
                "receiver_cpus": sorted(self.receiver) if self.receiver is not None else None}

    def __eq__(self, other):
        return isinstance(other, Placement) and self.as_json() == other.as_json()

    def __repr__(self):
        return f"Placement({self.name!r}, {self.cpus_text()})"


def find_pair(topology, allowed, name):
    """The first (sender, receiver) pair of this class, or None.

    Pairs without CPU 0 come first, since it takes most of the interrupts
    and housekeeping work; then the lowest numbers.
    """
    test = CLASSES[name][1]
    cpus = sorted(cpu for cpu in allowed if cpu in topology.core)
    others = [cpu for cpu in cpus if cpu != 0]
    with_zero = [(a, b) for a in cpus for b in cpus if 0 in (a, b)]
    pairs = itertools.chain(((a, b) for a in others for b in others), with_zero)
    return next(((a, b) for a, b in pairs if test(topology, a, b)), None)


def available_classes(topology, allowed):
    return [name for name in CLASSES if find_pair(topology, allowed, name)] + [NONE]


def default_placement(topology, allowed):
    for name in DEFAULT_ORDER:
        pair = find_pair(topology, allowed, name)
        if pair:
            return Placement(name, {pair[0]}, {pair[1]})
    raise ValueError("no CPU to run on")


def class_placement(topology, allowed, name):
    if name == NONE:
        return Placement(NONE, None, None)
    pair = find_pair(topology, allowed, name)
    if pair is None:
        have = ", ".join(available_classes(topology, allowed))
        raise ValueError(
            f"this machine has no {name} placement ({CLASSES[name][0]}) among "
            f"CPUs {format_cpus(allowed)}; it has: {have}")
    return Placement(name, {pair[0]}, {pair[1]})


def parse_placements(text, topology, allowed):
    """--placement: classes, 'all', or S:R pairs, comma-separated."""
    placements = []
    for item in (part.strip() for part in text.split(",")):
        if item == "all":
            found = [class_placement(topology, allowed, name)
                     for name in available_classes(topology, allowed)]
        elif item in CLASS_NAMES:
            found = [class_placement(topology, allowed, item)]
        elif re.fullmatch(r"\d+:\d+", item):
            sender, receiver = (int(cpu) for cpu in item.split(":"))
            check_allowed({sender, receiver}, allowed)
            found = [Placement(item, {sender}, {receiver})]
        else:
            raise ValueError(
                f"invalid placement {item!r}: expected {', '.join(CLASS_NAMES)}, "
                "all, or SENDER:RECEIVER CPU numbers such as 2:3")
        for placement in found:
            if all(placement.name != known.name for known in placements):
                placements.append(placement)
    return placements


# --------------------------------------------------------------- context

def cpu_model():
    text = read_text("/proc/cpuinfo", "")
    for line in text.splitlines():
        key, _, value = line.partition(":")
        if key.strip() in ("model name", "Processor", "cpu model"):
            return value.strip()
    return platform.processor() or "unknown"


def default_pipe_capacity():
    read_end, write_end = os.pipe()
    try:
        return fcntl.fcntl(write_end, F_GETPIPE_SZ)
    except OSError:
        return None
    finally:
        os.close(read_end)
        os.close(write_end)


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


def program_version(program, timeout=5):
    """The first line of `program --version`, or 'unknown' if it has none."""
    try:
        result = subprocess.run([program, "--version"], capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=timeout,
                                errors="replace")
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    lines = result.stdout.splitlines()
    if result.returncode != 0 or not lines or not lines[0].strip():
        return "unknown"
    return lines[0].strip()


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


# ------------------------------------------------------- run directories

class RunDirectory:
    """A private working directory for pelkin: a fresh FIFO and the
    receiver it starts as ./pelkin_sink.

    With a receiver CPU set, ./pelkin_sink is a launcher that pins itself
    and then execs the real receiver, so that the receiver runs no code of
    its own anywhere else. Otherwise it is a link to the real one.
    """

    def __init__(self, sink, receiver_cpus=None, prefix="pelkin-run-"):
        self.path = tempfile.mkdtemp(prefix=prefix)
        try:
            target = os.path.join(self.path, SINK_NAME)
            if receiver_cpus is None:
                os.symlink(sink, target)
            else:
                write_launcher(target, sink, receiver_cpus)
            os.mkfifo(os.path.join(self.path, FIFO_NAME))
        except BaseException:
            self.remove()
            raise

    def remove(self):
        with signals_blocked():
            shutil.rmtree(self.path, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()


def taskset_program():
    found = shutil.which("taskset")
    if found is None:
        raise MeasureError("cannot pin the receiver: taskset not found "
                           "(on Debian it comes with util-linux)")
    return os.path.realpath(found)


def write_launcher(path, sink, cpus):
    # Every path is quoted: a folder name must never become shell code.
    script = (f"#!/bin/sh\nexec {shlex.quote(taskset_program())} -c "
              f"{format_cpus(cpus)} {shlex.quote(sink)} \"$@\"\n")
    with open(path, "w") as launcher:
        launcher.write(script)
    os.chmod(path, 0o755)


def locate_programs(pelkin, build_hint="build it with 'make' or choose one with --pelkin"):
    """The absolute paths of pelkin and of the pelkin_sink beside it."""
    if os.sep not in pelkin and not os.path.exists(pelkin):
        pelkin = shutil.which(pelkin) or pelkin
    pelkin = os.path.abspath(pelkin)
    if not (os.path.isfile(pelkin) and os.access(pelkin, os.X_OK)):
        raise MeasureError(f"no pelkin program at {pelkin}; {build_hint}")
    sink = os.path.join(os.path.dirname(pelkin), SINK_NAME)
    if not (os.path.isfile(sink) and os.access(sink, os.X_OK)):
        raise MeasureError(f"no {SINK_NAME} beside pelkin (looked for {sink})")
    return pelkin, sink


# ---------------------------------------------------------- running pelkin

class signals_blocked:
    """Hold off Ctrl-C and friends while cleaning up after a run."""

    def __enter__(self):
        self.old = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)

    def __exit__(self, *exc):
        signal.pthread_sigmask(signal.SIG_SETMASK, self.old)


class Run:
    """One finished program run: its report, status and resource usage."""

    def __init__(self, command, status, stdout, stderr, rusage, wall, timed_out):
        self.command = command
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.rusage = rusage
        self.wall = wall
        self.timed_out = timed_out


def spawn(argv, cwd, cpus, stdout, stderr):
    """Start argv in a session of its own, pinned to cpus before it runs.

    A fork and exec of our own rather than subprocess, so that we can reap
    it with wait4 and get its resource usage together with that of the
    children it reaped.
    """
    ready_read, ready_write = os.pipe2(os.O_CLOEXEC)
    pid = os.fork()
    if pid == 0:  # the child: nothing here may return into the caller
        try:
            os.close(ready_read)
            os.setsid()
            if cpus is not None:
                os.sched_setaffinity(0, cpus)
            os.chdir(cwd)
            null = os.open(os.devnull, os.O_RDONLY)
            os.dup2(null, 0)
            os.dup2(stdout, 1)
            os.dup2(stderr, 2)
            for signum in (signal.SIGPIPE, signal.SIGXFSZ, *STOP_SIGNALS):
                signal.signal(signum, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_SETMASK, [])
            os.execv(argv[0], argv)
        except BaseException as error:
            message = getattr(error, "strerror", None) or str(error)
            try:
                os.write(ready_write, message.encode(errors="replace"))
            finally:
                os._exit(127)
    os.close(ready_write)
    chunks = []
    while True:
        chunk = os.read(ready_read, 4096)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(ready_read)
    if chunks:
        os.waitpid(pid, 0)
        raise MeasureError(f"cannot run {argv[0]}: {b''.join(chunks).decode()}")
    return pid


def wait_exited(pid, timeout):
    """Whether pid ended within timeout seconds. It is left unreaped, so
    that its number, which is also its process group's, stays taken."""
    try:
        pidfd = os.pidfd_open(pid)
    except (AttributeError, OSError):
        pidfd = None
    if pidfd is not None:
        try:
            poller = select.poll()
            poller.register(pidfd, select.POLLIN)
            deadline = time.monotonic() + timeout
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                if poller.poll(max(1, math.ceil(left * 1000))):
                    return True
        finally:
            os.close(pidfd)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT):
            return True
        time.sleep(0.002)
    return False


def group_alive(pgid):
    """Whether any process of the group still runs.

    Killed members that were orphaned stay zombies until init reaps them,
    which can take a while; they hold no FIFO open any more, so they do
    not count.
    """
    try:
        os.killpg(pgid, 0)
    except ProcessLookupError:
        return False
    for entry in filter(str.isdigit, os.listdir("/proc")):
        text = read_text(f"/proc/{entry}/stat")
        try:
            # After the parenthesised command: state, ppid, pgrp.
            state, _, pgrp = text.rpartition(")")[2].split()[:3]
        except (AttributeError, ValueError):
            continue
        if int(pgrp) == pgid and state != "Z":
            return True
    return False


def run_program(argv, cwd, timeout, cpus=None):
    """Run argv in cwd, pinned to cpus if given, and return a Run.

    Everything it started is killed and gone when this returns: it runs
    in a process group of its own, and a receiver left blocked on the FIFO
    would otherwise linger and disturb the next run.
    """
    command = " ".join([os.path.basename(argv[0]), *argv[1:]])
    out_path = os.path.join(cwd, "stdout")
    err_path = os.path.join(cwd, "stderr")
    # Files rather than pipes: a child that outlives the program would
    # keep a pipe open and make us wait for it.
    with open(out_path, "w") as out, open(err_path, "w") as err:
        # Stop signals wait until the cleanup below is sure to run.
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            start = time.monotonic()
            pid = spawn(argv, cwd, cpus, out.fileno(), err.fileno())
        except BaseException:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
            raise
    try:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        exited = wait_exited(pid, timeout)
    finally:
        with signals_blocked():
            wall = time.monotonic() - start
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            _, status, rusage = os.wait4(pid, 0)
            deadline = time.monotonic() + 2
            while group_alive(pid) and time.monotonic() < deadline:
                time.sleep(0.01)
    return Run(command, os.waitstatus_to_exitcode(status), read_text(out_path, ""),
               read_text(err_path, ""), rusage, wall, not exited)


def parse_report(run, size):
    """The MiB/s of a report line 'size<TAB>MiB/s'; MeasureError otherwise."""
    if run.timed_out:
        raise MeasureError(f"{run.command} timed out after {run.wall:.3g} s", run.stderr)
    if run.status != 0:
        raise MeasureError(f"{run.command} failed with exit status {run.status}",
                           run.stderr)
    fields = run.stdout.strip().split("\t")
    try:
        if len(fields) == 2 and int(fields[0]) == size:
            value = float(fields[1])
            if math.isfinite(value):
                return value
    except ValueError:
        pass
    raise MeasureError(f"{run.command} printed no report line "
                       f"(stdout was {run.stdout!r})", run.stderr)


def cpu_cost(run, mib_s, run_time_ms):
    """CPU seconds per GiB and context switches per MiB of one run.

    The bytes moved are the reported rate times the requested time: the
    run overshoots it by at most its last message and the receiver's exit.
    The usage is pelkin's together with its receiver's, which pelkin reaps.
    """
    mib = mib_s * run_time_ms / 1000
    usage = run.rusage

    def per(amount, unit_mib):
        return amount / (mib / unit_mib) if mib > 0 else None

    return {
        "user_s": usage.ru_utime, "sys_s": usage.ru_stime,
        "voluntary_switches": usage.ru_nvcsw, "involuntary_switches": usage.ru_nivcsw,
        "user_s_per_gib": per(usage.ru_utime, 1024),
        "sys_s_per_gib": per(usage.ru_stime, 1024),
        "vcsw_per_mib": per(usage.ru_nvcsw, 1),
        "ivcsw_per_mib": per(usage.ru_nivcsw, 1),
    }


# ------------------------------------------------------------ statistics

CONFIDENCE = 0.95
# Below this many runs no order statistics bound the median at 95%.
MIN_RUNS_FOR_INTERVAL = 6


def binomial_cdf(k, n):
    """P(B <= k) for B ~ Binomial(n, 1/2)."""
    return sum(math.comb(n, i) for i in range(k + 1)) / 2**n


def interval_rank(n, level=CONFIDENCE):
    """The largest k for which the k-th smallest and k-th largest of n runs
    bound the median with at least this confidence, or None.

    The interval (x(k), x(n+1-k)) misses the median only when fewer than k
    runs fall on one side of it, which has probability 2 P(B <= k-1) with
    B ~ Binomial(n, 1/2), whatever the distribution of the runs.
    """
    best = None
    for k in range(1, n // 2 + 1):
        if 1 - 2 * binomial_cdf(k - 1, n) >= level:
            best = k
        else:
            break
    return best


def median_interval(values, level=CONFIDENCE):
    """(low, high, confidence) around the median, or None with too few runs."""
    ordered = sorted(values)
    n = len(ordered)
    k = interval_rank(n, level)
    if k is None:
        return None
    return ordered[k - 1], ordered[n - k], 1 - 2 * binomial_cdf(k - 1, n)


def find_clusters(values, min_gap=0.10):
    """The runs split into groups with a gap between them, or None.

    Sorted runs are cut at their largest step; they count as clusters when
    that step is at least min_gap (10%) and wider than the spread inside
    either side, and each side has at least two runs (one alone is an
    outlier, not a cluster).
    """
    ordered = sorted(value for value in values if value > 0)
    if len(ordered) < 4:
        return None
    logs = [math.log(value) for value in ordered]
    gap, cut = max((logs[i + 1] - logs[i], i + 1) for i in range(len(logs) - 1))
    low, high = ordered[:cut], ordered[cut:]
    spread = max(logs[cut - 1] - logs[0], logs[-1] - logs[cut])
    if min(len(low), len(high)) < 2 or gap < math.log1p(min_gap) or gap <= spread:
        return None
    return [low, high]


def mann_whitney(a, b):
    """Two-sided Mann-Whitney U test: (U of a, p-value, 'exact'|'normal').

    Exact from the distribution of U when there are no ties and both
    samples are small; otherwise the normal approximation with a
    correction for ties and for continuity.
    """
    m, n = len(a), len(b)
    if m == 0 or n == 0:
        raise ValueError("both samples need at least one value")
    u = sum((x > y) + 0.5 * (x == y) for x in a for y in b)
    tied = len(set(a) | set(b)) < m + n
    if not tied and m <= 50 and n <= 50:
        counts = u_distribution(m, n)
        total = sum(counts)
        low = sum(counts[:int(u) + 1]) / total
        high = sum(counts[int(u):]) / total
        return u, min(1.0, 2 * min(low, high)), "exact"
    mean = m * n / 2
    pooled = sorted(a + b)
    ties = 0
    i = 0
    while i < len(pooled):
        j = i
        while j < len(pooled) and pooled[j] == pooled[i]:
            j += 1
        ties += (j - i) ** 3 - (j - i)
        i = j
    total = m + n
    variance = m * n / 12 * ((total + 1) - ties / (total * (total - 1)))
    if variance <= 0:
        return u, 1.0, "normal"
    z = max(0.0, abs(u - mean) - 0.5) / math.sqrt(variance)
    return u, min(1.0, math.erfc(z / math.sqrt(2))), "normal"


def u_distribution(m, n):
    """How many of the C(m+n, m) orderings give U = 0, 1, ..., m n."""
    # counts[j] holds the distribution for (i, j) as i grows row by row:
    # U(i, j) is U(i-1, j) shifted by j (the largest value is from a) or
    # U(i, j-1) (it is from b).
    rows = [[1] for _ in range(n + 1)]
    for i in range(1, m + 1):
        new = [[1]]
        for j in range(1, n + 1):
            shifted = [0] * j + rows[j]
            left = new[j - 1]
            size = i * j + 1
            new.append([(shifted[u] if u < len(shifted) else 0)
                        + (left[u] if u < len(left) else 0) for u in range(size)])
        rows = new
    return rows[n]


def geometric_mean(values):
    return math.exp(statistics.fmean(math.log(value) for value in values))


def median_or_none(values):
    values = [value for value in values if value is not None]
    return statistics.median(values) if values else None
