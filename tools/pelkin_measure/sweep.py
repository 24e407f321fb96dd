"""A sweep: every (size, placement) cell once per round, in an order
shuffled from a seed, after a warm-up, with a progress line."""

import random
import sys
import time

from .context import load_average, machine_context, program_version
from .document import SCHEMA
from .report import PROG, cell_warnings
from .runner import RunDirectory, cpu_cost, parse_report, run_program
from .stats import cell_statistics
from .units import allowed_cpus, human_size

class Stopped(BaseException):
    """SIGTERM or SIGHUP, raised like KeyboardInterrupt so cleanup runs."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def format_duration(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60}:{seconds % 60:02d}"


class Progress:
    """A single self-overwriting status line on stderr, if it is a terminal."""

    def __init__(self, total_runs, run_seconds):
        self.enabled = sys.stderr.isatty()
        self.total = total_runs
        self.run_seconds = run_seconds
        self.done = 0
        self.start = time.monotonic()

    def show(self, what):
        if not self.enabled:
            return
        elapsed = time.monotonic() - self.start
        per_run = elapsed / self.done if self.done else self.run_seconds
        left = per_run * (self.total - self.done)
        sys.stderr.write(f"\r\033[K {what}  elapsed {format_duration(elapsed)}  "
                         f"left ~{format_duration(left)}")
        sys.stderr.flush()

    def step(self):
        self.done += 1

    def clear(self):
        if self.enabled:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


class Sweep:
    """The runs of one sweep and everything it records about them."""

    def __init__(self, args, pelkin, sink, argv):
        self.args = args
        self.pelkin = pelkin
        self.sink = sink
        self.runs = []
        self.cells = [(size, placement) for size in args.sizes
                      for placement in args.placements]
        self.started = time.monotonic()
        self.directories = {}
        context = machine_context(args.topology, allowed_cpus(), self.cpus_used())
        context["pelkin_version"] = program_version(pelkin)
        context["load_average_before"] = load_average()
        self.document = {
            "schema": SCHEMA,
            "label": args.label,
            "complete": False,
            "error": None,
            "settings": {
                "sizes": args.sizes, "placements": [p.as_json() for p in args.placements],
                "time_ms": args.time, "repeat": args.repeat, "warmup": args.warmup,
                "seed": args.seed, "timeout_s": args.timeout, "pelkin": pelkin,
                "command": [PROG, *argv],
            },
            "context": context,
            "runs": self.runs,
            "cells": [],
        }

    def cpus_used(self):
        used = set()
        for placement in self.args.placements:
            used |= placement.sender or set()
            used |= placement.receiver or set()
        return used

    def context_lines(self):
        context, args = self.document["context"], self.args
        freq = context["cpufreq"]
        governor = freq["governor"] or "not readable"
        if freq["current_mhz"]:
            governor += f", {freq['current_mhz']} MHz on CPU {freq['cpu']}"
        load = context["load_average_before"]
        lines = [
            f"date: {context['date']}",
            f"host: {context['hostname']}",
            f"kernel: {context['kernel_release']} {context['kernel_version']}",
            f"cpu: {context['cpu_model']}",
            f"cores: {context['cores']} ({context['threads_per_core']} thread(s) "
            f"per core, {context['llcs']} last-level cache(s), "
            f"{context['numa_nodes']} NUMA node(s); CPUs {context['cpus_allowed']} "
            "allowed)",
            f"cpufreq governor: {governor}",
            f"default pipe capacity: {context['default_pipe_capacity']} bytes",
            f"pipe-max-size: {context['pipe_max_size']} bytes",
            f"load average: {' '.join(map(str, load)) if load else 'unknown'}",
        ]
        lines += [f"placement: {placement.describe()}" for placement in args.placements]
        lines += [
            f"runs: {args.repeat} rounds of {args.time} ms runs, "
            f"{'one warm-up per cell' if args.warmup else 'no warm-up'}, "
            f"cells in an order shuffled from seed {args.seed}",
            f"pelkin: {self.pelkin} ({context['pelkin_version']})",
        ]
        if args.label:
            lines.append(f"label: {args.label}")
        return lines

    def directory(self, placement):
        """The private directory for a placement's runs, made on first use."""
        key = placement.name
        if key not in self.directories:
            self.directories[key] = RunDirectory(
                self.sink, placement.receiver, prefix="pelkin-sweep-")
        return self.directories[key]

    def remove_directories(self):
        for directory in self.directories.values():
            directory.remove()

    def run(self, size, placement, round_number):
        args = self.args
        directory = self.directory(placement)
        run = run_program([self.pelkin, str(size), str(args.time)],
                          directory.path, args.timeout, placement.sender)
        mib_s = parse_report(run, size)
        record = {"size": size, "placement": placement.name, "round": round_number,
                  "warmup": round_number == 0, "mib_s": mib_s,
                  "wall_s": round(run.wall, 6),
                  **cpu_cost(run, mib_s, args.time)}
        cpus = placement.as_json()
        record["sender_cpus"], record["receiver_cpus"] = cpus["sender_cpus"], cpus["receiver_cpus"]
        self.runs.append(record)

    def measure(self):
        args = self.args
        order = random.Random(args.seed)
        rounds = [0] if args.warmup else []
        rounds += range(1, args.repeat + 1)
        progress = Progress(len(rounds) * len(self.cells), args.time / 1000)
        try:
            for round_number in rounds:
                cells = list(self.cells)
                order.shuffle(cells)
                for size, placement in cells:
                    what = "warm-up" if round_number == 0 else \
                        f"round {round_number}/{args.repeat}"
                    progress.show(f"{what}  size {human_size(size)} {placement.name}")
                    self.run(size, placement, round_number)
                    progress.step()
        finally:
            progress.clear()

    def finish(self, error=None):
        """Statistics over what was measured, the closing context, the
        document complete or marked as not."""
        cells = []
        for size, placement in self.cells:
            counted = [run for run in self.runs if not run["warmup"]
                       and run["size"] == size and run["placement"] == placement.name]
            if counted:
                cell = {"size": size, "placement": placement.name,
                        "cpus": placement.cpus_text(),
                        **cell_statistics([run["mib_s"] for run in counted], counted)}
                cell["warnings"] = cell_warnings(cell)
                cells.append(cell)
        document = self.document
        document["cells"] = cells
        document["context"]["load_average_after"] = load_average()
        document["wall_s"] = round(time.monotonic() - self.started, 3)
        document["requested_s"] = len(self.runs) * self.args.time / 1000
        document["complete"] = error is None
        document["error"] = error
        return cells


def raise_stopped(signum, frame):
    raise Stopped(signum)
