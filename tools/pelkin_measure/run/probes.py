"""The probe of a run's CPUs right before and right after it, so that each
figure says which state of the machine's link between those CPUs it met
(see stats/links): a pelkin-probe kept resident per pair of CPUs
(--serve) and asked for one figure a line, so that a probe costs its own
milliseconds and no process start.

The cost is kept low in a second way: the probe after one run serves as
the probe before the next where both use the same CPUs and nothing ran in
between, as a cell's pelkin and its reference mostly do.

Each resident probe holds three pipes here, and a survey of the links
keeps one for every pair of CPUs: 27 CPUs' 351 pairs would take more than
the 1024 descriptors a process may open by default. So only as many stay
resident as the limit leaves room for beside SPARE_DESCRIPTORS (and at
most MOST_RESIDENT); past them the one asked least recently is ended, and
started again when it is asked for.
"""

import math
import os
import resource
import select
import subprocess
import time

from ..core.failure import MeasureError

# What is left to the rest of the process (its outputs, the pipes of a
# probe being started) when the probes take their descriptors.
SPARE_DESCRIPTORS = 32
# Processes of two threads and a 2 MiB ring each.
MOST_RESIDENT = 256


def resident_room():
    """How many probes may stay resident beside what is open now."""
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY:
        return MOST_RESIDENT
    free = soft - len(os.listdir("/proc/self/fd")) - SPARE_DESCRIPTORS
    return max(1, min(MOST_RESIDENT, free // 3))


def probe_cpus(placement):
    """The CPUs a probe of the placement's link takes ("S:R", or "C" for
    one CPU), or None where the scheduler picks them."""
    sender, receiver = placement.sender, placement.receiver
    if not sender or not receiver or len(sender) != 1 or len(receiver) != 1:
        return None
    [first], [second] = sender, receiver
    return str(first) if first == second else f"{first}:{second}"


class ResidentProbe:
    """One pelkin-probe --serve on one pair of CPUs."""

    def __init__(self, program, cpus, milliseconds):
        # Digits with a fraction, as the probe reads them: never an exponent.
        time_text = f"{milliseconds:.6f}".rstrip("0").rstrip(".")
        self.command = [program, "--serve", "--time", time_text, cpus]
        try:
            self.process = subprocess.Popen(
                self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, start_new_session=True)
        except OSError as error:
            raise MeasureError(f"cannot start {' '.join(self.command)}: "
                               f"{error.strerror}") from None
        self.pending = b""

    def ask(self):
        try:
            self.process.stdin.write(b"\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            raise self.failure() from None

    def answer(self, deadline):
        """The figure asked for, by the monotonic deadline."""
        out = self.process.stdout.fileno()
        # poll, which unlike select takes a descriptor numbered past 1023.
        waiting = select.poll()
        waiting.register(out, select.POLLIN)
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not waiting.poll(math.ceil(left * 1000)):
                raise MeasureError(f"{' '.join(self.command)} gave no figure in time")
            chunk = os.read(out, 4096)
            if not chunk:
                raise self.failure()
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        try:
            figure = float(line)
        except ValueError:
            figure = -1
        if not figure > 0:
            raise MeasureError(f"{' '.join(self.command)} printed {line!r}, not a figure")
        return figure

    def failure(self):
        self.end()
        errors = self.process.stderr.read().decode(errors="replace")
        self.close()
        return MeasureError(f"{' '.join(self.command)} failed with exit status "
                            f"{self.process.returncode}", errors)

    def close(self):
        """Ends it, and gives back its pipes."""
        self.end()
        self.process.stdout.close()
        self.process.stderr.close()

    def end(self):
        """Ends it: at the end of its input, or killed if it does not end."""
        if self.process.returncode is None:
            try:
                self.process.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.process.wait(1)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Probes:
    """The probes of a sweep, one resident per pair of CPUs probed."""

    def __init__(self, program, milliseconds, timeout):
        self.program = program
        self.milliseconds = milliseconds
        self.timeout = timeout
        self.resident = {}              # the one asked least recently first
        self.room = resident_room()
        # The newest probe while nothing has run since: (CPUs, figures).
        self.last = None

    def probe(self, cpus):
        """One figure for each of the CPUs, probed at once, as their runs go."""
        probes = []
        for each in cpus:
            probe = self.resident.pop(each, None)
            if probe is None:
                self.make_room(keep=cpus)
                probe = ResidentProbe(self.program, each, self.milliseconds)
            self.resident[each] = probe
            probes.append(probe)
        for probe in probes:
            probe.ask()
        deadline = time.monotonic() + self.timeout
        return [probe.answer(deadline) for probe in probes]

    def make_room(self, keep):
        """Ends the probes asked least recently, but those of `keep`, till
        one more fits."""
        for each in list(self.resident):
            if len(self.resident) < self.room:
                return
            if each not in keep:
                self.resident.pop(each).close()

    def around(self, placements, run):
        """run() with a probe of each placement's CPUs right before and right
        after it: (before, after, what run returned), the probes None where a
        placement's CPUs are not fixed."""
        cpus = tuple(probe_cpus(placement) for placement in placements)
        if None in cpus:
            self.last = None
            return None, None, run()
        before = self.last[1] if self.last and self.last[0] == cpus else self.probe(cpus)
        self.last = None
        result = run()
        after = self.probe(cpus)
        self.last = (cpus, after)
        return before, after, result

    def close(self):
        for probe in self.resident.values():
            probe.close()
        self.resident = {}
