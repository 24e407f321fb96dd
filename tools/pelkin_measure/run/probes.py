"""The probe of a run's CPUs right before and right after it, so that each
figure says which state of the machine's link between those CPUs it met
(see stats/links): a pelkin-probe kept resident per pair of CPUs
(--serve) and asked for one figure a line, so that a probe costs its own
milliseconds and no process start.

The cost is kept low in a second way: the probe after one run serves as
the probe before the next where both use the same CPUs and nothing ran in
between, as a cell's pelkin and its reference mostly do.
"""

import os
import select
import subprocess
import time

from ..core.failure import MeasureError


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
        self.process = subprocess.Popen(
            self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, start_new_session=True)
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
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([out], [], [], left)[0]:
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
        self.close()
        return MeasureError(f"{' '.join(self.command)} failed with exit status "
                            f"{self.process.returncode}",
                            self.process.stderr.read().decode(errors="replace"))

    def close(self):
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
        self.resident = {}
        # The newest probe while nothing has run since: (CPUs, figures).
        self.last = None

    def probe(self, cpus):
        """One figure for each of the CPUs, probed at once, as their runs go."""
        probes = []
        for each in cpus:
            if each not in self.resident:
                self.resident[each] = ResidentProbe(self.program, each, self.milliseconds)
            probes.append(self.resident[each])
        for probe in probes:
            probe.ask()
        deadline = time.monotonic() + self.timeout
        return [probe.answer(deadline) for probe in probes]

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
