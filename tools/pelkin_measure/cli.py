"""pelkin-sweep's command line: the sweep, compare and plot."""

import argparse
import os
import random
import shutil
import signal
import sys

from . import dimensions, latency
from .compare import ALPHA, STATS, compare_sweeps
from .compare_table import render_text, render_tsv
from .context import program_version
from .plot import find_gnuplot, parse_plot_file, plot_documents
from .document import check_writable, load_sweep, sweep_name, write_json
from .report import (PROG, OutputUnwritable, StandardOutput, print_line,
                     reader_gone, remedy, render_bars, report_error,
                     silence_standard_output)
from .cells import Variant
from .cpulock import CpuLocks, cpus_of
from .runner import locate_programs, locate_reference, taskset_program
from .stats import MIN_RUNS_FOR_INTERVAL
from .sweep import Stopped, Sweep, raise_stopped
from .topology import CLASS_NAMES, SYSFS, Placement, Topology, default_placement, parse_placements
from .units import (MeasureError, allowed_cpus, argument_type, check_allowed, human_size,
                    parse_cpus, parse_sizes, positive_float, positive_int, probability,
                    seed_value)

# The folder of pelkin-sweep in the source tree. Installed, the script
# passes its own folder, which holds the pelkin it measures by default.
SOURCE_TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

DEFAULT_SIZES = [2**k for k in range(6, 21)]  # 64 B .. 1 MiB
DEFAULT_REPEAT = 10
# With the reference beside every run, 10 rounds of 150 ms runs over the 15
# default sizes take about a minute; see docs/comparing.md for the figures.
DEFAULT_TIME = 150


def default_pelkin(home):
    installed = os.path.join(home, "pelkin")
    if os.path.exists(installed):
        return installed
    return os.path.join(home, os.pardir, "build", "bin", "pelkin")


def parse_args(argv, home=SOURCE_TOOLS):
    parser = argparse.ArgumentParser(
        prog=PROG, allow_abbrev=False,
        usage=f"{PROG} [options]\n       {PROG} compare A.json B.json [C.json ...]"
              f"\n       {PROG} plot A.json [B.json ...] -o FILE",
        description="Measure named-pipe throughput across message sizes with "
                    "pelkin and print it as TSV. 'compare' and 'plot' read sweeps "
                    "saved with --json; see their --help.")
    parser.add_argument(
        "--sizes", type=argument_type(parse_sizes), default=DEFAULT_SIZES,
        metavar="LIST", help="comma-separated message sizes in bytes, K and M allowed "
                             "(default: powers of two from 64 to 1M)")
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
    parser.add_argument(
        "--no-warmup", dest="warmup", action="store_false",
        help="skip the uncounted warm-up run of each cell before the first round")
    parser.add_argument(
        "--json", metavar="FILE",
        help="also write every run, the statistics and the context to FILE; "
             "'-' writes the JSON alone to standard output, and the table to "
             "standard error")
    parser.add_argument(
        "--label", default="", metavar="TEXT",
        help="a name for this sweep, kept in the JSON and used by compare and plot")
    parser.add_argument(
        "--plot", type=parse_plot_file, metavar="FILE",
        help="also draw the curve with gnuplot into FILE (.svg or .png)")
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
    dimensions.add_arguments(parser)
    latency.add_arguments(parser)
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
        help="print the version of the pelkin measured, and exit")
    args = parser.parse_args(argv)
    args.pelkin = args.pelkin or [("", default_pelkin(home))]
    if len(args.pelkin) > 1:
        # Unlabelled variants are named by their paths.
        args.pelkin = [(label or path, path) for label, path in args.pelkin]
        labels = [label for label, _ in args.pelkin]
        if len(set(labels)) < len(labels):
            parser.error("argument --pelkin: two variants share a label; "
                         "name them with LABEL=PATH")
    latency.check_arguments(parser, args)
    if args.timeout is None:
        args.timeout = max(10.0, 10 * args.time / 1000)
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


def print_version(args):
    try:
        pelkin, _ = locate_programs(args.pelkin[0][1])
    except MeasureError as error:
        report_error(*error.args)
        return 1
    try:
        version = program_version(pelkin, args.timeout)
    except MeasureError as error:
        report_error(*error.args)
        return 1
    if version == "unknown":
        print(f"{PROG} (version unknown: {pelkin} does not report one)")
    else:
        print(" ".join([PROG, *version.split()[1:]]))
    return 0


def sweep_main(argv, home):
    args = parse_args(argv, home)
    if args.version:
        return print_version(args)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, raise_stopped)
    sweep = locks = None
    status, error = 0, None
    try:
        variants = [Variant(label, *locate_programs(path)) for label, path in args.pelkin]
        reference = None
        if args.reference is not False:
            try:
                reference = locate_reference(variants[0].pelkin)
            except MeasureError as missing:
                if args.reference:
                    raise
                print(f"{PROG}: {missing.args[0]}; measuring without it", file=sys.stderr)
        for path, what in ((args.json, "the JSON to"), (args.plot, "the plot to")):
            if path and path != "-":
                check_writable(path, what)
        if args.plot:
            find_gnuplot(args.plot)
        if any(placement.receiver is not None for placement in args.placements):
            taskset_program()
        locks = CpuLocks(" ".join([PROG, *argv])).acquire(
            cpus_of(dimensions.all_placements(args)), wait=args.wait,
            notify=lambda text: print(f"{PROG}: {text}", file=sys.stderr, flush=True))
        sweep = latency.LatencySweep(args, variants, argv) if args.metric == "latency" \
            else Sweep(args, variants, reference, argv)
        for line in sweep.context_lines():
            print_line(f"# {line}", table_stream(args))
        print_line("\t".join(sweep.header), table_stream(args))
        sweep.measure()
    except MeasureError as failure:
        report_error(*failure.args)
        status, error = 1, failure.args[0]
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        status, error = 128 + signal.SIGINT, "interrupted"
    except Stopped as stop:
        status, error = 128 + stop.signum, f"stopped by signal {stop.signum}"
    except BrokenPipeError:
        return reader_gone()
    finally:
        if sweep is not None:
            sweep.remove_directories()
    try:
        if sweep is None:
            return status
        return finish_sweep(sweep, args, status, error)
    except BrokenPipeError:
        return reader_gone()
    finally:
        if locks is not None:
            locks.release()


def table_stream(args):
    """Where the table goes: standard output, unless the JSON goes there."""
    return sys.stderr if args.json == "-" else sys.stdout


def finish_sweep(sweep, args, status, error):
    """The table, the warnings, the JSON and the plot, also of a sweep that
    was cut short: nothing measured is lost."""
    cells = sweep.finish(error)
    table = table_stream(args)
    for cell in cells:
        print_line(sweep.format_row(cell), table)
    if table.isatty() and status == 0 and args.metric == "throughput":
        several = len(args.placements) > 1
        bars = [(human_size(cell["size"]) + (f" {cell['placement']}" if several else "")
                 + (f" {cell['variant']}" if len(args.pelkin) > 1 else ""),
                 cell["median"]) for cell in cells]
        print_line("", table)
        for line in render_bars(bars, shutil.get_terminal_size().columns):
            print_line(line, table)
    warned = [cell for cell in cells if cell["warnings"]]
    for cell in warned:
        for warning in cell["warnings"]:
            print(f"{PROG}: warning: {warning}", file=sys.stderr)
    if warned and status == 0 and args.metric == "throughput":
        print(f"{PROG}: {remedy(warned, cells, sweep.runs, args.placements)}",
              file=sys.stderr)
    try:
        if args.json:
            write_json(args.json, sweep.document)
        if args.plot and status == 0:
            plot_documents([sweep.document], [args.label or "this sweep"], args.plot)
    except MeasureError as failure:
        report_error(*failure.args)
        return status or 1
    except OSError as failure:
        report_error(f"cannot write {failure.filename}: {failure.strerror}")
        return status or 1
    return status


def compare_main(argv):
    parser = argparse.ArgumentParser(
        prog=f"{PROG} compare", allow_abbrev=False,
        description="Compare sweeps saved with --json, cell by cell (message size, "
                    "placement and variant): each file's figure (--stat), and for every "
                    "file after the first its change from A with the p-value of a "
                    "two-sided Mann-Whitney U test; '~' where p >= --alpha. Where both "
                    "files ran the reference (--reference), how far it moved, and "
                    "'not comparable' where it moved significantly and by more than "
                    "5%: the machine's state differed, and the change of vs_reference "
                    "is the one to read. A geometric-mean row covers the cells every "
                    "file has. Latency sweeps (--metric latency) compare by each run's "
                    "p50, lower being faster. An aligned table on a terminal, TSV "
                    "otherwise.")
    parser.add_argument("files", nargs="+", metavar="FILE.json")
    parser.add_argument("--json", metavar="FILE",
                        help="write the comparison as JSON to FILE ('-': standard output)")
    parser.add_argument(
        "--stat", choices=STATS, default=None,
        help="the figure compared: ratio, the per-round ratios of pelkin to the "
             "reference run beside it, which cancel the host's state (the default "
             "where every file ran the reference); peak, the fastest run, tested on "
             "the runs within 10%% of it (the default otherwise); or median, tested "
             "on all runs")
    parser.add_argument(
        "--alpha", type=probability, default=ALPHA, metavar="P",
        help=f"the p-value below which a change counts as one (default: {ALPHA})")
    args = parser.parse_args(argv)
    if len(args.files) < 2:
        parser.error("compare needs at least two files")
    try:
        documents = [load_sweep(path) for path in args.files]
        result = compare_sweeps(documents, args.files, args.stat, args.alpha)
        for warning in result["warnings"]:
            print(f"{PROG}: warning: {warning}", file=sys.stderr)
        if args.json:
            if args.json != "-":
                check_writable(args.json, "the comparison to")
            write_json(args.json, result)
            if args.json == "-":
                return 0
        lines = render_text(result) if sys.stdout.isatty() else render_tsv(result)
        for line in lines:
            print_line(line)
    except MeasureError as error:
        report_error(*error.args)
        return 1
    except BrokenPipeError:
        return reader_gone()
    return 0


def plot_main(argv):
    parser = argparse.ArgumentParser(
        prog=f"{PROG} plot", allow_abbrev=False,
        description="Draw sweeps saved with --json with gnuplot: one series per "
                    "file, variant and placement, named by the sweep's label, the "
                    "placement and its CPUs and the pelkin version, the 95% interval "
                    "as error bars, log axes and a mark at the pipe's default "
                    "capacity. The title holds the context that all the sweeps share. "
                    "Latency sweeps get two series, p50 and p99, in µs.")
    parser.add_argument("files", nargs="+", metavar="FILE.json")
    parser.add_argument("-o", "--output", required=True, type=parse_plot_file,
                        metavar="FILE", help="the picture to write (.svg or .png)")
    axis = parser.add_mutually_exclusive_group()
    axis.add_argument("--log-y", dest="log_y", action="store_true", default=True,
                      help="a logarithmic throughput axis (the default)")
    axis.add_argument("--linear-y", dest="log_y", action="store_false",
                      help="a linear throughput axis from 0")
    args = parser.parse_args(argv)
    try:
        check_writable(args.output, "the plot to")
        find_gnuplot(args.output)
        documents = [load_sweep(path) for path in args.files]
        plot_documents(documents, [sweep_name(document, path)
                                   for document, path in zip(documents, args.files)],
                       args.output, args.log_y)
    except MeasureError as error:
        report_error(*error.args)
        return 1
    return 0


def main(argv=None, home=SOURCE_TOOLS):
    """pelkin-sweep; home is the folder the script runs from.

    Whatever it prints, the help and the version included, a standard
    output that cannot take it ends it with one message and status 1.
    """
    argv = sys.argv[1:] if argv is None else argv
    real_stdout = sys.stdout
    sys.stdout = StandardOutput(real_stdout)
    try:
        try:
            if argv[:1] == ["compare"]:
                return compare_main(argv[1:])
            if argv[:1] == ["plot"]:
                return plot_main(argv[1:])
            return sweep_main(argv, home)
        finally:
            # Also when argparse leaves through SystemExit after the help.
            sys.stdout.flush()
    except OutputUnwritable as error:
        report_error(f"cannot write to standard output: {error.reason}")
        silence_standard_output()
        return 1
    except BrokenPipeError:
        return reader_gone()
    finally:
        sys.stdout = real_stdout
