"""pelkin-sweep's options: the parser, the defaults, and the checks that
need the machine (placements, CPUs, the programs' whereabouts)."""

import argparse
import os
import random

from ..core.arguments import (argument_type, parse_label, parse_plot_file, positive_float,
                              positive_int, probe_time, seed_value, warmup_count)
from ..core.cpus import check_allowed, parse_cpus
from ..core.failure import PROG, MeasureError
from ..core.sizes import parse_sizes
from ..machine.host import allowed_cpus
from ..machine.topology import (CLASS_NAMES, SYSFS, Placement, Topology, default_placement,
                                parse_placements)
from ..model import dimensions
from ..model.metrics import add_arguments, check_arguments
from ..model import transports
from ..stats.ranks import MIN_RUNS_FOR_INTERVAL
from ..render.table import FORMATS
from ..history.location import ENVIRONMENT as HISTORY_VARIABLE, given_url, parse as parse_history
from ..run.programs import SOURCE_TOOLS, default_pelkin


DEFAULT_SIZES = [2**k for k in range(6, 21)]  # 64 B .. 1 MiB
DEFAULT_REPEAT = 10


# With the reference beside every run, 10 rounds of 150 ms runs over the 15
# default sizes take about a minute; see docs/comparing.md for the figures.
DEFAULT_TIME = 150


def parse_export(path):
    """An export's file: standard output holds the table already (--format)."""
    if path == "-":
        raise argparse.ArgumentTypeError("'-' is standard output, which --format sets")
    return path


def without_history(argv):
    """The command line as a sweep records it (in its JSON, in its CPU
    locks): without the history's URL, which is nobody else's to read."""
    kept, skip = [], False
    for word in argv:
        if skip:
            skip = False
        elif word == "--history":
            skip = True
        elif not word.startswith("--history="):
            kept.append(word)
    return kept


ZERO_BY_PELKIN = "--no-reference measures it with pelkin alone"

# A probe of 10 ms tells the link's states apart (they lie a factor of 5
# apart, each within a factor of 2) at a cost of 7% of a 150 ms run, less
# where a run's probe after it serves the next.
DEFAULT_PROBE_MS = 10


def parse_args(argv, home=SOURCE_TOOLS):
    parser = argparse.ArgumentParser(
        prog=PROG, allow_abbrev=False,
        usage=f"{PROG} [options]\n       {PROG} compare A.json B.json [C.json ...]"
              f"\n       {PROG} plot A.json [B.json ...] -o FILE"
              f"\n       {PROG} report A.json [B.json ...] -o FILE.html"
              f"\n       {PROG} show FILE.json [...] [--runs]"
              f"\n       {PROG} system [--json FILE]"
              f"\n       {PROG} history add|list|show|export [...]",
        description="Measure named-pipe throughput across message sizes with "
                    "pelkin: an aligned table on a terminal, TSV otherwise. 'compare', "
                    "'plot', 'report' and 'show' read sweeps saved with --json; 'system' "
                    "shows the machine's fingerprint and what in it makes figures move; "
                    "'history' keeps sweeps in a store; see their --help.")
    parser.add_argument(
        "--sizes", type=argument_type(parse_sizes), default=DEFAULT_SIZES,
        metavar="LIST", help="comma-separated message sizes in bytes, as 4096, 4K, 4k, "
                             "4KiB or 1M (default: powers of two from 64 to 1M)")
    parser.add_argument(
        "--placement", metavar="LIST",
        help="where the two ends run: " + ", ".join(CLASS_NAMES)
             + ", all, or SENDER:RECEIVER CPUs such as 2:3, comma-separated "
               "(default: two cores sharing a last-level cache, chosen the same "
               "way every time)")
    parser.add_argument(
        "--pin", type=argument_type(parse_cpus), metavar="CPUS",
        help="both ends share these CPUs (0, 0,1, 2-3) and the scheduler "
             "chooses among them; --placement pins each end")
    parser.add_argument(
        "--time", type=positive_int, default=DEFAULT_TIME, metavar="MS",
        help=f"duration of one pelkin run in milliseconds (default: {DEFAULT_TIME})")
    parser.add_argument(
        "--repeat", type=positive_int, default=DEFAULT_REPEAT, metavar="N",
        help=f"rounds; each runs every cell once (default: {DEFAULT_REPEAT}; "
             f"at least {MIN_RUNS_FOR_INTERVAL} give a 95%% interval)")
    parser.add_argument(
        "--seed", type=seed_value, metavar="N",
        help="seed for the order of the cells in each round (default: random; "
             "always printed)")
    warmups = parser.add_mutually_exclusive_group()
    warmups.add_argument(
        "--warmup-runs", dest="warmup", type=warmup_count, default=1, metavar="N",
        help="uncounted warm-up runs of each cell before the first round, in warm-up "
             "rounds of their own (default: 1)")
    warmups.add_argument(
        "--no-warmup", dest="warmup", action="store_const", const=0,
        help="no warm-up run: --warmup-runs 0")
    parser.add_argument(
        "--json", metavar="FILE",
        help="also write every run, the statistics and the context to FILE; "
             "'-' writes the JSON alone to standard output, and the table to "
             "standard error")
    parser.add_argument(
        "--format", choices=FORMATS, default="auto",
        help="what standard output holds: auto (the aligned table on a terminal, TSV "
             "otherwise), table, tsv, csv or markdown; CSV and Markdown without the "
             "'#' context lines")
    parser.add_argument(
        "--quiet", action="store_true",
        help="the table alone on standard output: no context lines above it, no "
             "progress line and no summary of the warnings (the JSON keeps them)")
    parser.add_argument(
        "--export-csv", metavar="FILE", type=parse_export,
        help="also write the table as CSV to FILE, as --json writes its file")
    parser.add_argument(
        "--export-markdown", metavar="FILE", type=parse_export,
        help="also write the table as Markdown to FILE, as --json writes its file")
    parser.add_argument(
        "--label", default="", metavar="TEXT", type=argument_type(parse_label),
        help="a name for this sweep, kept in the JSON and used by compare and plot")
    parser.add_argument(
        "--plot", type=parse_plot_file, metavar="FILE",
        help="also draw the curve with gnuplot into FILE (.svg or .png)")
    parser.add_argument(
        "--report", metavar="FILE",
        help="also write the report, one HTML file that needs nothing else, to FILE")
    parser.add_argument(
        "--history", metavar="URL",
        help="also add the finished sweep to this history: an SQLite file's path or "
             "postgresql://[USER@]HOST[:PORT]/DATABASE, never with a password (default: "
             f"${HISTORY_VARIABLE}; none without it). The command line the sweep "
             "records leaves it out")
    parser.add_argument(
        "--pelkin", action="append", type=parse_variant, metavar="[LABEL=]PATH",
        help="the pelkin program; pelkin_sink is taken from its folder "
             "(default: the pelkin beside this script, else the repository's "
             "build/bin/pelkin). Given several times, every round runs every "
             "cell with each of them, and every one after the first is compared "
             "with the first run by run (vs_first)")
    parser.add_argument(
        "--reference", action=argparse.BooleanOptionalAction, default=None,
        help="run the raw pipe program pelkin_raw_pipe (beside the first pelkin) "
             "in the same placement right next to every run, for vs_reference and "
             "for compare to tell a change of the machine's state (default: on "
             "where pelkin_raw_pipe is there; it doubles the runs)")
    parser.add_argument(
        "--probe-time", type=probe_time, metavar="MS",
        help="probe the link between each run's CPUs right before and right after "
             f"it for this long with pelkin-probe (default: {DEFAULT_PROBE_MS:g}, "
             "where pelkin-probe is beside the first pelkin), so that each run says "
             "which state of the link it met")
    parser.add_argument(
        "--no-probe", dest="probe", action="store_false",
        help="no probe of the link: every run's link state is unknown")
    parser.add_argument(
        "--state", choices=("fast", "slow"),
        help="hold the sweep to one state of the link: after the --repeat rounds, "
             "whole rounds more (every cell, shuffled as ever) until each cell holds "
             "--repeat runs in that state, at most 4 times as many rounds in all, "
             "then say how many each cell got")
    dimensions.add_arguments(parser)
    transports.add_arguments(parser)
    add_arguments(parser)
    parser.add_argument(
        "--verbose", action="store_true",
        help="after the summary of the warnings, every cell's warnings in full "
             "(the JSON always holds them)")
    parser.add_argument(
        "--no-wait", dest="wait", action="store_false",
        help="exit with status 1 at once when another measurement holds any of "
             "the CPUs this one needs, instead of waiting for it")
    parser.add_argument(
        "--timeout", type=positive_float, metavar="SECONDS",
        help="give up on a pelkin run after this long "
             "(default: 10 times the run time, at least 10 s)")
    parser.add_argument(
        "--version", action="store_true",
        help="print pelkin-sweep's version (its own pelkin's) and, for a --pelkin of "
             "another, the version of each pelkin measured, and exit")
    args = parser.parse_args(argv)
    args.pelkin = args.pelkin or [("", default_pelkin(home))]
    if len(args.pelkin) > 1:
        # Unlabelled variants are named by their paths.
        args.pelkin = [(label or path, path) for label, path in args.pelkin]
        labels = [label for label, _ in args.pelkin]
        if len(set(labels)) < len(labels):
            parser.error("argument --pelkin: two variants share a label; "
                         "name them with LABEL=PATH")
    for label, _ in args.pelkin:
        try:
            parse_label(label)
        except ValueError as error:
            parser.error(f"argument --pelkin: {error}")
    if args.report == "-":
        parser.error("argument --report: a file, not '-': standard output holds the table")
    args.history = given_url(args.history)
    if args.history:
        try:
            parse_history(args.history)
        except MeasureError as error:
            parser.error(f"argument --history: {error}")
    check_arguments(parser, args)
    transports.check_arguments(args)
    if args.timeout is None:
        args.timeout = max(10.0, 10 * args.time / 1000)
    if args.probe_time is not None and not args.probe:
        parser.error("--probe-time and --no-probe exclude each other")
    if args.state and not args.probe:
        parser.error("--state needs the link's probe, which --no-probe leaves out")
    if args.version:
        # Needs no more of the machine than the pelkin it names.
        return args
    if args.pin and args.placement:
        parser.error("--pin and --placement exclude each other")
    allowed = allowed_cpus()
    if args.pin:
        try:
            check_allowed(args.pin, allowed)
        except ValueError as error:
            parser.error(f"argument --pin: {error}")
    args.topology = Topology()
    if not args.topology.core and not args.pin:
        parser.error(f"cannot read the CPU topology from {SYSFS}/cpu; "
                     "--pin CPUS works without it")
    try:
        args.placements = resolve_placements(args, allowed)
    except ValueError as error:
        parser.error(f"argument --placement: {error}")
    try:
        dimensions.resolve(args, allowed)
    except ValueError as error:
        parser.error(str(error))
    if args.reference is not False and any(
            placement.receiver is not None and len(placement.receiver) > 1
            for placement in args.placements):
        if args.reference is None:
            args.reference = False  # the default gives way; asked for, it is an error
        else:
            parser.error("argument --reference: the raw pipe pins its reader to one "
                         "CPU; give each receiver a single CPU")
    if 0 in args.sizes and (args.reference or args.transports != [""]):
        # Caught here, before any run: only pelkin itself moves 0 bytes (the
        # reference by default is refused once it is found; see cli).
        parser.error("argument --sizes: size 0 with the raw pipe reference or --transport, "
                     f"whose programs send at least 1 byte; {ZERO_BY_PELKIN}")
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(2**32)
    return args


def parse_variant(text):
    """(label, path) of --pelkin [LABEL=]PATH; a path may hold '=' after a '/'."""
    label, equals, path = text.partition("=")
    if not equals or os.sep in label:
        return "", text
    if not label or not path:
        raise argparse.ArgumentTypeError(f"{text!r} is not [LABEL=]PATH")
    return label, path


def resolve_placements(args, allowed):
    if args.pin:
        return [Placement("pin", args.pin, None)]
    if args.placement is None:
        return [default_placement(args.topology, allowed)]
    return parse_placements(args.placement, args.topology, allowed)
