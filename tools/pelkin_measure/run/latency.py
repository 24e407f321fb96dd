"""Round-trip latency measured: pelkin-latency runs in every cell in place
of pelkin, in the same rounds, order, variants and locks."""

import math

from ..model.cells import PELKIN
from ..model.document import RunRecord
from ..model.metrics import REPORT_FIGURES
from ..stats.cell_stats import latency_cell_record
from ..render.tsv import LATENCY_HEADER, format_row
from ..render.warning_summary import latency_cell_warnings
from .programs import locate_beside, program_digests
from .runner import ScratchDirectory, cpu_usage, program_version, run_program
from .sweep import Sweep


LATENCY_NAME = "pelkin-latency"


def locate_latency(pelkin):
    """pelkin-latency beside pelkin."""
    return locate_beside(pelkin, LATENCY_NAME, "--metric latency")


def latency_command(program, placement, size, time_ms, transport=""):
    """(argv, CPUs to start it on): pelkin-latency pins both ends itself
    where each has one CPU; otherwise it starts on the sender's CPUs and
    its echo, forked, shares them. A transport is passed on as its own."""
    through = ["--transport", transport] if transport else []
    ends = placement.one_cpu_each()
    if ends:
        initiator, echo = ends
        return [program, "--cpus", f"{initiator}:{echo}", *through, str(size),
                str(time_ms)], None
    return [program, *through, str(size), str(time_ms)], placement.sender


def parse_latency_report(run, size):
    """(round trips, {figure: µs}) of pelkin-latency's report line;
    MeasureError otherwise."""
    run.require_success()
    fields = run.stdout.rstrip("\n").split("\t")
    try:
        if len(fields) == 2 + len(REPORT_FIGURES) and int(fields[0]) == size \
                and int(fields[1]) >= 1:
            figures = dict(zip(REPORT_FIGURES, map(float, fields[2:])))
            if all(math.isfinite(value) and value >= 0 for value in figures.values()):
                return int(fields[1]), figures
    except ValueError:
        pass
    raise run.no_report_line()


class LatencySweep(Sweep):
    """A sweep whose runs are pelkin-latency's round trips."""

    header = LATENCY_HEADER

    def __init__(self, args, variants, argv):
        super().__init__(args, variants, None, argv)
        self.programs = {variant.label: locate_latency(variant.pelkin) for variant in variants}
        self.document.settings.others["metric"] = "latency"
        self.document.context.update(pelkin_latency_version=program_version(
            self.programs[variants[0].label], args.timeout))
        self.document.context.program_sha256.update(
            program_digests([], *self.programs.values()))

    def directory(self, variant, placement):
        return self.kept_directory((variant.label, placement.name),
                                   lambda: ScratchDirectory(prefix="pelkin-sweep-"))

    def run(self, cell, round_number, program=PELKIN):
        args = self.args
        command, cpus = latency_command(self.programs[cell.variant.label], cell.placement,
                                        cell.size, args.time, cell.transport)
        directory = self.directory(cell.variant, cell.placement).path
        before, after, run = self.probed(
            [cell.placement], lambda: run_program(command, directory, args.timeout, cpus))
        if self.refuses(cell, [run]):
            return
        round_trips, figures = parse_latency_report(run, cell.size)
        placement = cell.placement.as_json()
        self.runs.append(RunRecord(cell.dimensions(), None, PELKIN, round_number, round_number == 0,
                                   round(run.wall, 6), cpu_usage(run), placement["sender_cpus"],
                                   placement["receiver_cpus"], latency_us=figures,
                                   round_trips=round_trips, probe_before_mib_s=before,
                                   probe_after_mib_s=after))

    def format_row(self, cell):
        return format_row(cell, "latency")

    def cell_entry(self, cell, counted):
        return latency_cell_record(self.runs, cell.key(), self.variants[0].label,
                                   cell.placement.cpus_text(), self.args.time)

    def transport_programs_of(self, variants):
        """None: pelkin-latency carries each transport itself."""
        return {}

    def add_warnings(self, cells):
        for cell in cells:
            cell.warnings = latency_cell_warnings(cell)
