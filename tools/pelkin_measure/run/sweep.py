"""A sweep: every cell (variant, placement, size, pipe size, pairs,
transport) once per round, in an order shuffled from a seed, after a warm-up, with a
progress line; with a reference, the raw pipe program runs in the same
placement right next to every run. A cell of several pairs runs that many
pelkins (or references) at once, and its figure is their sum."""

import random
import time

from ..core.failure import PROG
from ..core.signals import signals_blocked
from ..core.sizes import human_size
from ..machine.context import machine_context
from ..machine.fingerprint import Watch, read_fingerprint
from ..machine.host import Host, allowed_cpus, load_average
from ..model.cells import (PELKIN, REFERENCE, Cell, counted, counted_runs, describe, varying,
                           with_value, with_variant)
from ..model.document import RunRecord, Settings, SweepDocument
from ..model.saved_context import SweepContext
from ..model.transports import refused_entry
from ..stats.cell_stats import throughput_cell
from ..stats.links import STEADY, flipped, link_states, probe_cpus_of, states_met
from ..stats.summary import is_busy
from ..render.context_lines import context_lines
from ..render.tsv import HEADER, format_row
from ..render.warning_summary import cell_warnings
from .probes import Probes
from .progress import Progress
from .programs import program_digests
from .runner import RunDirectory, combined, cpu_cost, parse_report, program_version, run_together
from .transports import locate_transport, refusal, transport_command


class Sweep:
    """The runs of one sweep and everything it records about them."""

    header = HEADER  # of the table the sweep prints

    def __init__(self, args, variants, reference, argv):
        self.args = args
        self.variants = variants
        self.reference = reference
        self.cells = [Cell(variant, placement, size, pipe,
                           tuple(args.pair_placements[(placement.name, count)]), transport)
                      for size in args.sizes for placement in args.placements
                      for pipe in args.pipe_sizes for count in args.pairs
                      for variant in variants for transport in args.transports]
        self.carries_transports = args.transports != [""]
        self.transport_programs = self.transport_programs_of(variants) \
            if self.carries_transports else {}
        self.started = time.monotonic()
        self.directories = {}
        # {cell's key: why the system refused its size}: not run again.
        self.refused = {}
        probe = args.probe_program
        self.probe_ms = args.probe_time if probe else None
        self.probes = Probes(probe, self.probe_ms, args.timeout) if probe else None
        host, watched = Host(), self.cpus_used() or allowed_cpus()
        context = SweepContext(**machine_context(args.topology, allowed_cpus(),
                                                 self.cpus_used(), host))
        context.update(fingerprint=read_fingerprint(host, watched, allowed_cpus(),
                                                    args.topology))
        self.watch = Watch(host, watched)
        versions = {variant.label: program_version(variant.pelkin, args.timeout)
                    for variant in variants}
        context.update(pelkin_version=versions[variants[0].label],
                       load_average_before=load_average(host))
        # Every program the sweep runs, by its file's digest.
        digests = program_digests(variants, reference, probe, *self.transport_programs.values())
        settings = Settings(
            list(args.sizes), [placement.as_json() for placement in args.placements],
            args.time, args.repeat, args.warmup, args.seed, args.timeout, variants[0].pelkin,
            [{"label": v.label, "pelkin": v.pelkin, "version": versions[v.label],
              "sha256": digests[v.pelkin]} for v in variants],
            reference, [PROG, *argv],
            {"pipe_sizes": [pipe.capacity for pipe in args.pipe_sizes], "pairs": args.pairs,
             "pair_cpus": [{"placement": name, "pairs": count,
                            "cpus": [pair.cpus_text() for pair in pairs]}
                           for (name, count), pairs in args.pair_placements.items()
                           if count > 1],
             **({"transports": args.transports} if self.carries_transports else {}),
             "probe_ms": self.probe_ms, "state": args.state})
        # The document as it is saved; runs and cells are added as they come.
        if self.transport_programs:
            context.update(pelkin_transport_version=program_version(
                self.transport_programs[variants[0].label], args.timeout))
        context.update(program_sha256=digests)
        self.document = SweepDocument(args.label, settings, context, complete=False)
        self.runs = self.document.runs

    def transport_programs_of(self, variants):
        """{variant's label: the pelkin-transport beside its pelkin}."""
        return {variant.label: locate_transport(variant.pelkin) for variant in variants}

    def cpus_used(self):
        used = set()
        for placements in self.args.pair_placements.values():
            for placement in placements:
                used |= placement.sender or set()
                used |= placement.receiver or set()
        return used

    def context_lines(self):
        return context_lines(self.document)

    def directory(self, variant, placement):
        """The private directory for a variant's runs in a placement (one
        pair's), made on first use."""
        return self.kept_directory(
            (variant.label, placement.name, placement.cpus_text()),
            lambda: RunDirectory(variant.sink, placement.receiver, prefix="pelkin-sweep-"))

    def kept_directory(self, key, make):
        """self.directories[key], made on first use with the stop signals
        held, so that none comes between its making and its keeping, which
        would leave it behind."""
        if key not in self.directories:
            with signals_blocked():
                self.directories[key] = make()
        return self.directories[key]

    def remove_directories(self):
        """Everything the runs were given: their directories and probes."""
        for directory in self.directories.values():
            directory.remove()
        if self.probes is not None:
            self.probes.close()

    def probed(self, placements, run):
        """run() with the link of each placement's CPUs probed right before and
        right after it: (the probes' figures before, after, what run returned),
        both None where there is no probe."""
        if self.probes is None:
            return None, None, run()
        return self.probes.around(placements, run)

    def reference_command(self, cell, placement):
        command = [self.reference, str(cell.size), str(self.args.time)]
        # The raw pipe's reader pins itself where the receiver would run.
        if placement.receiver is not None:
            [cpu] = placement.receiver
            command.append(str(cpu))
        return command

    def run(self, cell, round_number, program=PELKIN):
        """One run of the cell: a program for each of its pairs, at once."""
        args = self.args
        programs = []
        for placement in cell.pairs:
            directory = self.directory(cell.variant, placement)
            cpus = placement.sender
            if program == REFERENCE:
                command = self.reference_command(cell, placement)
            elif cell.transport:
                # It makes a private directory of its own; this one holds its output.
                command, cpus = transport_command(
                    self.transport_programs[cell.variant.label], cell.transport, placement,
                    cell.size, args.time)
            else:
                command = [cell.variant.pelkin, str(cell.size), str(args.time)]
            programs.append((command, directory.path, cpus, cell.pipe.environment()))
        before, after, runs = self.probed(cell.pairs, lambda: run_together(programs, args.timeout))
        if self.refuses(cell, runs):
            return
        figures = [parse_report(run, cell.size) for run in runs]
        mib_s = sum(figures)
        run = runs[0] if len(runs) == 1 else combined(runs)
        cpus = cell.placement.as_json()
        record = RunRecord(cell.dimensions(), mib_s, program, round_number, round_number == 0,
                           round(run.wall, 6), cpu_cost(run, mib_s, args.time),
                           cpus["sender_cpus"], cpus["receiver_cpus"])
        if len(runs) > 1:
            record.pair_mib_s = figures
            record.pair_cpus = [placement.cpus_text() for placement in cell.pairs]
        record.probe_before_mib_s, record.probe_after_mib_s = before, after
        self.runs.append(record)

    def refuses(self, cell, runs):
        """True where the system refused the cell's size to a transport's
        runs, which is then kept with the reason; other failures are the
        caller's."""
        reason = refusal(runs) if cell.transport else None
        if reason is not None:
            self.refused[cell.key()] = reason
        return reason is not None

    def round_order(self, order):
        """The cells of one round: the groups of one cell but for its variant
        and transport in a shuffled order, and the variants and transports of
        each group back to back, also shuffled. Runs that are compared with
        each other then run seconds apart at most, inside the same spell of
        the host."""
        groups = {}
        for cell in self.cells:
            group = with_value(with_variant(cell.key(), ""), "transport", "")
            groups.setdefault(group, []).append(cell)
        groups = list(groups.values())
        order.shuffle(groups)
        return [cell for group in groups for cell in order.sample(group, len(group))]

    def rounds(self):
        """The rounds' numbers, 0 for each warm-up round; with --state, once the
        asked rounds are done, more whole rounds while some cell holds fewer
        than --repeat runs in that state of the link, up to STATE_ROUNDS
        times as many."""
        args = self.args
        yield from [0] * args.warmup
        yield from range(1, args.repeat + 1)
        wanted = args.state
        number = args.repeat
        while wanted and number < STATE_ROUNDS * args.repeat and min(
                self.runs_in_state(wanted).values()) < args.repeat:
            number += 1
            yield number

    def counted_states(self):
        """[(run, the state it met)] of the counted runs, by the probes so far."""
        return [(run, met) for run, met in zip(self.runs, link_states(self.runs)) if counted(run)]

    def runs_in_state(self, state, states=None):
        """{cell: its counted runs that met the state}."""
        found = {cell.key(): 0 for cell in self.cells}
        for run, met in self.counted_states() if states is None else states:
            if met == state:
                found[run.key()] = found.get(run.key(), 0) + 1
        return found

    def state_line(self):
        """With --state, how many runs each cell got in that state, or None."""
        wanted = self.args.state
        if not wanted:
            return None
        states = self.counted_states()
        found = self.runs_in_state(wanted, states)
        rounds = max((run.round or 0 for run in self.runs), default=0)
        if min(found.values()) >= self.args.repeat:
            return (f"--state {wanted}: {rounds} rounds gave every cell at least "
                    f"{self.args.repeat} runs in the {wanted} link")
        names = {cell.key(): describe_cell(cell, self.cells) for cell in self.cells}
        counts = ", ".join(f"{names[key]} {count}" for key, count in found.items())
        line = (f"--state {wanted}: after {rounds} rounds, at most {STATE_ROUNDS} times "
                f"the {self.args.repeat} asked, the cells hold these runs in the {wanted} "
                f"link: {counts}")
        if all(met == STEADY for _, met in states):
            # Fast and slow are told apart by the gap between them: a link
            # that never flipped shows none, whichever state it held.
            line += ("; the link kept one state throughout, which its probes alone "
                     "cannot name fast or slow")
        return line

    def measure(self):
        args = self.args
        order = random.Random(args.seed)
        programs = [PELKIN, REFERENCE] if self.reference else [PELKIN]
        # The dimensions the cells differ in beside size and placement.
        further = varying(self.cells)
        progress = Progress((args.warmup + args.repeat) * len(self.cells) * len(programs),
                            args.time / 1000, args.quiet)
        try:
            for index, round_number in enumerate(self.rounds()):
                if round_number > args.repeat:
                    progress.total += len(self.cells) * len(programs)
                for cell in self.round_order(order):
                    what = f"round {round_number}/{args.repeat}" if round_number else \
                        f"warm-up {index + 1}/{args.warmup}" if args.warmup > 1 else "warm-up"
                    variant = f" {cell.variant.label}" if len(self.variants) > 1 else ""
                    others = "".join(f" {describe(name, cell.values()[name])}"
                                     for name in further)
                    progress.show(f"{what}{variant}  size {human_size(cell.size)} "
                                  f"{cell.placement.name}{others}")
                    # The reference goes first or second at random, so that
                    # neither side of the pair always follows the other.
                    for program in order.sample(programs, len(programs)):
                        if cell.key() not in self.refused:
                            self.run(cell, round_number, program)
                        progress.step()
        finally:
            progress.clear()

    def finish(self, error=None):
        """Statistics over what was measured, the closing context, the
        document complete or marked as not."""
        for run, state in zip(self.runs, link_states(self.runs)):
            run.state = state
        self.states_met = states_met(self.runs)
        cells = [self.cell_entry(cell, counted) for cell in self.cells
                 if (counted := self.counted_runs(cell.key()))]
        self.add_warnings(cells)
        self.close(cells, error)
        return cells

    def cell_entry(self, cell, counted):
        """What the document and the table hold of one cell."""
        cpus = probe_cpus_of(counted[0])
        return throughput_cell(
            self.runs, cell.key(), self.variants[0].label,
            "+".join(pair.cpus_text() for pair in cell.pairs),
            cpus is not None and flipped(self.states_met.get(tuple(cpus), ())))

    def add_warnings(self, cells):
        shares_cpu = {cell.key(): any(pair.shares_cpu() for pair in cell.pairs)
                      for cell in self.cells}
        for cell in cells:
            cell.flags.busy = is_busy(cell, cells, shares_cpu[cell.key()])
            cell.warnings = cell_warnings(cell, cells)

    def format_row(self, cell):
        return format_row(cell)

    def counted_runs(self, key, program=PELKIN):
        """The runs of one program in one cell, warm-ups left out."""
        return counted_runs(self.runs, program, key)

    def close(self, cells, error):
        """The document with its cells, closing context and whether complete."""
        document = self.document
        document.cells = cells
        # Only where some were, so that a sweep without keeps its form.
        refused = [refused_entry(cell, self.refused[cell.key()]) for cell in self.cells
                   if cell.key() in self.refused]
        if refused:
            document.refused = refused
        document.context.update(load_average_after=load_average(self.watch.host))
        document.context.fingerprint["observed"].update(self.watch.finish())
        document.wall_s = round(time.monotonic() - self.started, 3)
        document.requested_s = len(self.runs) * self.args.time / 1000
        document.complete = error is None
        document.error = error


# --state adds rounds up to this many times --repeat: a state that holds a
# tenth of the time (the fast link held 11% of 600 runs here) is not waited
# for; the sweep says how many runs each cell got instead.
STATE_ROUNDS = 4


def describe_cell(cell, cells):
    """A cell in words among the sweep's: its size, and its placement where
    the cells have several."""
    several = len({other.placement.name for other in cells}) > 1
    return human_size(cell.size) + (f" {cell.placement.name}" if several else "")
