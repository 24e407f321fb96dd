"""Round-trip latency as a sweep's metric (--metric latency): pelkin-latency
runs in every cell in place of pelkin, in the same rounds, order, variants
and locks; each run keeps its percentiles, and a cell holds the medians
across rounds of the runs' p50, p99 and p99.9 with their intervals. Lower
is better throughout."""

import math
import statistics

from .cells import PELKIN, dimension_values, key_of, with_value, with_variant
from .context import program_version
from .document import LATENCY_FIGURES, Run
from .paired import pair_by_round, paired_ratio
from .report import cell_name, number, paired_fields
from .programs import locate_beside
from .runner import ScratchDirectory, cpu_usage, run_program
from .stats import MIN_RUNS_FOR_INTERVAL, median_interval, too_few_runs
from .sweep import Sweep, paired_json
from .transports import BASE

LATENCY_NAME = "pelkin-latency"
METRICS = ("throughput", "latency")
# The figures of pelkin-latency's report line after size and round trips.
REPORT_FIGURES = LATENCY_FIGURES
# Those a cell summarises across rounds; the first is also paired.
CELL_FIGURES = ("p50", "p99", "p99.9")

# New columns go at the end, as for the throughput table.
HEADER = ("size", "placement", "cpus", "variant", "runs",
          *(f"{name}_{part}" for name in CELL_FIGURES
            for part in ("us", "ci_low_us", "ci_high_us")),
          "vs_first_p50", "vs_first_ci_low", "vs_first_ci_high", "vs_first_p",
          "transport", "vs_fifo_p50", "vs_fifo_ci_low", "vs_fifo_ci_high")


def add_arguments(parser):
    """The sweep's option for this metric."""
    parser.add_argument(
        "--metric", choices=METRICS, default="throughput",
        help="what a run measures: throughput, pelkin's MiB/s (the default), or "
             "latency, the round trips of pelkin-latency (beside pelkin) with their "
             "p50, p99 and p99.9 in µs")


def check_arguments(parser, args):
    """A usage error for what a latency sweep does not do; the raw pipe
    reference, on by default, is one for throughput."""
    if args.metric != "latency":
        return
    if 0 in args.sizes:
        # pelkin-latency needs a byte to send back; caught here, before any run.
        parser.error("argument --sizes: size 0 with --metric latency, whose round "
                     "trips need at least 1 byte")
    for given, option in ((args.reference, "--reference"), (args.pipe_sizes, "--pipe-size"),
                          (args.pairs != [1], "--pairs")):
        if given:
            parser.error(f"argument {option}: not with --metric latency, whose "
                         "sweeps it does not handle")
    args.reference = False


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


def figure_summary(values):
    """The median of one figure across a cell's runs, with its interval."""
    interval = median_interval(values)
    low, high, level = interval if interval else (None, None, None)
    return {"median": statistics.median(values), "ci_low": low, "ci_high": high,
            "ci_level": level}


def rounds_of(runs, key, figure="p50"):
    """{round: figure} of the counted runs of one cell."""
    return {run["round"]: run["latency_us"][figure] for run in runs
            if not run["warmup"] and run["program"] == PELKIN and key_of(run) == key}


def vs_fifo_p50(runs, key):
    """The PairedRatio of a transport's p50 to fifo's of the same round, as
    for throughput; None for fifo itself, for pelkin, or with no pair."""
    if dimension_values(key)["transport"] in ("", BASE):
        return None
    fifo = with_value(key, "transport", BASE)
    return paired_ratio(pair_by_round(rounds_of(runs, key), rounds_of(runs, fifo)))


def latency_cell(counted):
    """A cell's summaries of CELL_FIGURES over its counted runs."""
    cell = {"runs": len(counted),
            "round_trips": statistics.median(run["round_trips"] for run in counted)}
    for name in CELL_FIGURES:
        cell[name] = figure_summary([run["latency_us"][name] for run in counted])
    return cell


def cell_warnings(cell):
    if cell["runs"] < MIN_RUNS_FOR_INTERVAL:
        return [f"{cell_name(cell)}: {too_few_runs(cell['runs'])}"]
    return []


def format_row(cell):
    fields = [str(cell["size"]), cell["placement"], cell["cpus"], cell["variant"] or "-",
              str(cell["runs"])]
    for name in CELL_FIGURES:
        summary = cell[name]
        fields += [number(summary[key], 3) for key in ("median", "ci_low", "ci_high")]
    return "\t".join(fields + paired_fields(cell["vs_first"], with_p=True)
                     + [cell.get("transport") or "-"]
                     + paired_fields(cell.get("vs_fifo"), with_p=False))


class LatencySweep(Sweep):
    """A sweep whose runs are pelkin-latency's round trips."""

    header = HEADER

    def __init__(self, args, variants, argv):
        super().__init__(args, variants, None, argv)
        self.programs = {variant.label: locate_latency(variant.pelkin) for variant in variants}
        self.document["settings"]["metric"] = "latency"
        self.document["context"]["pelkin_latency_version"] = program_version(
            self.programs[variants[0].label], args.timeout)

    def directory(self, variant, placement):
        return self.kept_directory((variant.label, placement.name),
                                   lambda: ScratchDirectory(prefix="pelkin-sweep-"))

    def run(self, cell, round_number, program=PELKIN):
        args = self.args
        command, cpus = latency_command(self.programs[cell.variant.label], cell.placement,
                                        cell.size, args.time, cell.transport)
        run = run_program(command, self.directory(cell.variant, cell.placement).path,
                          args.timeout, cpus)
        round_trips, figures = parse_latency_report(run, cell.size)
        placement = cell.placement.as_json()
        self.runs.append(Run(cell.values(), None, PELKIN, round_number, round_number == 0,
                             round(run.wall, 6), cpu_usage(run), placement["sender_cpus"],
                             placement["receiver_cpus"], latency_us=figures,
                             round_trips=round_trips).as_json())

    def format_row(self, cell):
        return format_row(cell)

    def cell_entry(self, cell, counted):
        key = cell.key()
        entry = {**cell.values(), "cpus": cell.placement.cpus_text(),
                 **latency_cell(counted), "vs_first": None}
        first = self.variants[0].label
        if cell.variant.label != first:
            base = rounds_of(self.runs, with_variant(key, first))
            entry["vs_first"] = paired_json(
                paired_ratio(pair_by_round(rounds_of(self.runs, key), base)))
        entry["vs_fifo"] = paired_json(vs_fifo_p50(self.runs, key))
        return entry

    def transport_programs_of(self, variants):
        """None: pelkin-latency carries each transport itself."""
        return {}

    def add_warnings(self, cells):
        for cell in cells:
            cell["warnings"] = cell_warnings(cell)
