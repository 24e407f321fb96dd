"""What the benchmarks of pelkin's pipe share (bench/compare, bench/transports):
the machine's header, the targets a ratio is held to, a run directory for
one build of pelkin with its runs, and the ratios of runs made in one round,
by the sweep's own statistics."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir, "tools"))
# Keep the source tree clean, unless a cache elsewhere is asked for
# (PYTHONPYCACHEPREFIX, as the tests' own does).
if sys.pycache_prefix is None:
    sys.dont_write_bytecode = True
from pelkin_measure.core.failure import MeasureError  # noqa: E402  (the path is set above)
from pelkin_measure.machine.context import machine_context  # noqa: E402
from pelkin_measure.machine.host import allowed_cpus  # noqa: E402
from pelkin_measure.machine.topology import Topology  # noqa: E402
from pelkin_measure.run.runner import RunDirectory, parse_report, run_program  # noqa: E402
from pelkin_measure.stats.paired import paired_ratio  # noqa: E402


def machine_header(placement):
    machine = machine_context(Topology(), allowed_cpus())
    print(f"CPU:    {machine['cpu_model']}, {machine['cpus_online']} logical CPUs, "
          f"{machine['cores']} cores")
    print(f"Kernel: Linux {machine['kernel_release']} {machine['machine']}")
    print(f"Pipe:   default capacity {machine['default_pipe_capacity']} bytes, "
          f"pipe-max-size {machine['pipe_max_size']}")
    print(f"Placement: {placement.describe()}")


class Targets:
    """The ratios that fall short of their printed targets."""

    def __init__(self):
        self.missed = []

    def mark(self, ratio, target, what):
        """'!' after a ratio below its target (None: no target here), else ' '."""
        if target is None or ratio >= target:
            return " "
        self.missed.append(f"{what} {ratio:.3f} < {target:.2f}")
        return "!"

    def last_line(self):
        if not self.missed:
            return "All ratios meet their targets."
        return (f"{len(self.missed)} ratio(s) below target, marked '!': "
                + "; ".join(self.missed))


def single_cpu(cpus):
    """The one CPU of a set, or None for no set or a set of several."""
    return next(iter(cpus)) if cpus is not None and len(cpus) == 1 else None


def shared(placement):
    """Whether both ends run on one CPU."""
    return placement.sender is not None and len(placement.sender) == 1 and \
        placement.receiver in (None, placement.sender)


def pin(cpus):
    """A preexec_fn that pins the program about to be started."""
    if cpus is None:
        return None
    return lambda: os.sched_setaffinity(0, cpus)


def require_programs(tool, folders_and_names):
    """Exits naming every program missing from its folder, before a CPU
    is waited for or anything is printed: a wrong BIN_DIR is said at once."""
    missing = [os.path.join(folder, name) for folder, names in folders_and_names
               for name in names if not os.access(os.path.join(folder, name), os.X_OK)]
    if missing:
        sys.exit(f"{tool}: no program {', '.join(missing)}; make bench-build builds them "
                 "in build-bench/bin")


def make_directory(bin_dir, placement):
    """A private run directory for one build of pelkin (see RunDirectory)."""
    sink = os.path.abspath(os.path.join(bin_dir, "pelkin_sink"))
    receiver = None if shared(placement) else placement.receiver
    return RunDirectory(sink, receiver, prefix="pelkin-bench-")


def run_reporting(name, command, directory, size, placement, timeout):
    """One run of a program that prints pelkin's report line, pinned where
    the placement puts the sender; its MiB/s."""
    run = run_program(command, directory, timeout, placement.sender)
    try:
        return parse_report(run, size)
    except MeasureError as error:
        message, errors = error.args
        sys.exit(f"compare: {name}: {message}\n{errors}")


def paired(figures, ours, theirs):
    """The median and the range of the ratios of runs made in one round:
    figures holds each program's runs in the order of the rounds."""
    ratio = paired_ratio(list(zip(figures[ours], figures[theirs])))
    return ratio.ratio, ratio.low, ratio.high
