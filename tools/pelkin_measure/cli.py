"""pelkin-sweep's command line: the sweep, compare, plot, report and show."""

import argparse
import os
import shutil
import signal
import sys

from . import dimensions, latency, transports
from .compare import ALPHA, STATS, compare_sweeps
from .compare_table import render_text, render_tsv
from .context import program_version
from .html_report import write_report, write_sweep_report
from .matching import split_argument
from .plot import find_gnuplot, parse_plot_file, plot_documents
from .document import load_sweep, sweep_name
from .outputs import Losable, check_writable, write_json
from .report import (PROG, OutputUnwritable, StandardOutput, print_line,
                     reader_gone, remedy, render_bars, report_error,
                     silence_standard_output)
from .cells import Variant, describe, varying
from .cpulock import CpuLocks, cpus_of
from .programs import locate_programs, locate_reference
from .runner import taskset_program
from .options import SOURCE_TOOLS, ZERO_BY_PELKIN, default_pelkin, parse_args
from .show import show_main
from .stops import Stopped, handle_stop_signals, hold_after_stop, hold_stops, release_stops
from .sweep import Sweep
from .sweep_table import terminal_table
from .system import system_main
from .warning_summary import print_warnings
from .gate import FAILED as GATE_FAILED, add_gate_arguments, gate_lines, judge_gate
from .machine_diff import compare_machines
from .units import MeasureError, human_size, probability


def version_text(pelkin, timeout):
    """What a pelkin says its version is, after its name."""
    version = program_version(pelkin, timeout)
    if version == "unknown":
        return f"(version unknown: {pelkin} does not report one)"
    return " ".join(version.split()[1:])


def print_version(args, home):
    """The sweep's own version, which is that of the pelkin it comes with,
    and where --pelkin names another, the version of each one measured,
    labelled: the two need not be one."""
    # Unlabelled variants are labelled by their paths, said once.
    measured = [("" if label == path else label, locate_programs(path)[0])
                for label, path in args.pelkin]
    own = os.path.abspath(default_pelkin(home))
    if [os.path.abspath(pelkin) for _, pelkin in measured] == [own]:
        print(f"{PROG} {version_text(own, args.timeout)}")
        return 0
    if os.path.exists(own):
        print(f"{PROG} {version_text(own, args.timeout)}")
    else:
        print(f"{PROG} (version unknown: no pelkin of its own at {own})")
    for label, pelkin in measured:
        version = program_version(pelkin, args.timeout)
        print(f"measured{f' {label}' if label else ''} {pelkin}: "
              + (version if version != "unknown" else "version unknown"))
    return 0


def sweep_main(argv, home):
    args = parse_args(argv, home)
    if args.version:
        return print_version(args, home)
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
        # The programs beside each pelkin that the sweep runs, found now:
        # a missing one is said before any CPU is waited for.
        for variant in variants:
            if args.metric == "latency":
                latency.locate_latency(variant.pelkin)  # it carries any transport itself
            elif args.transports != [""]:
                transports.locate_transport(variant.pelkin)
        if reference and 0 in args.sizes:
            # The reference by default, found: as a usage error, before any run.
            report_error(f"argument --sizes: size 0 with the raw pipe reference, which "
                         f"sends at least 1 byte; {ZERO_BY_PELKIN}")
            return 2
        for path, what in ((args.json, "the JSON to"), (args.plot, "the plot to"),
                           (args.report, "the report to")):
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
        if not table_stream(args).isatty():
            # Piped, the header comes at once, for a reader that follows along.
            print_line("\t".join(sweep.header), table_stream(args))
        # Stopped now, the sweep still writes its files before it ends.
        hold_after_stop()
        sweep.measure()
        hold_stops()
    except MeasureError as failure:
        report_error(*failure.args)
        status, error = 1, failure.args[0]
    except KeyboardInterrupt:
        status, error = stopped_status(signal.SIGINT), "interrupted"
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
        status = finish_sweep(sweep, args, status, error)
        return lost_status(getattr(table_stream(args), "lost", None), status)
    except BrokenPipeError:
        return reader_gone()
    finally:
        if locks is not None:
            locks.release()


def table_stream(args):
    """Where the table goes: standard output, unless the JSON goes there.

    With files to write, a table that cannot be printed any more (a reader
    gone, a full disk) is left there and the sweep goes on, so that the
    files still hold all it measures.
    """
    if getattr(args, "table", None) is None:
        stream = sys.stderr if args.json == "-" else sys.stdout
        keeps_files = args.json not in (None, "-") or args.plot or getattr(args, "report", None)
        args.table = Losable(stream) if keeps_files else stream
    return args.table


def lost_status(lost, status):
    """The status once the files are written, where what went to standard
    output was lost (`lost`: the failure, or None): a reader gone (| head)
    is quietly 1, an unwritable standard output says so."""
    if lost is None:
        return status
    if isinstance(lost, OutputUnwritable):
        report_error(f"cannot write to standard output: {lost.reason}")
    return status or 1


def finish_sweep(sweep, args, status, error):
    """The table, the warnings, the JSON, the plot and the report, also of a
    sweep that was cut short: nothing measured is lost. A stop signal before
    the JSON is written is noted and ends the command after it (a second one
    at once); one while the plot or the report is made ends it there,
    leaving nothing behind."""
    hold_stops()
    cells = sweep.finish(error)
    table = table_stream(args)
    if table.isatty():
        for line in terminal_table(cells):
            print_line(line, table)
    else:
        for cell in cells:
            print_line(sweep.format_row(cell), table)
    if table.isatty() and status == 0 and args.metric == "throughput":
        several = len(args.placements) > 1
        further = varying(cells)
        bars = [([human_size(cell["size"])]
                 + ([cell["placement"]] if several else [])
                 + ([cell["variant"]] if len(args.pelkin) > 1 else [])
                 + [describe(name, cell[name]) for name in further],
                 cell["median"]) for cell in cells]
        print_line("", table)
        for line in render_bars(bars, shutil.get_terminal_size().columns):
            print_line(line, table)
    warned = [cell for cell in cells if cell["warnings"]]
    cause = remedy(warned, cells, sweep.runs, args.placements) \
        if warned and status == 0 else None
    print_warnings(cells, cause, args.verbose, sweep.document["context"].get("fingerprint"))
    gone = None
    try:
        if args.json:
            write_json(args.json, sweep.document)
    except MeasureError as failure:
        report_error(*failure.args)
        status = status or 1
    except (BrokenPipeError, OutputUnwritable) as lost:
        # --json -, and its reader gone: the other files still come.
        silence_standard_output()
        gone = lost
    noted = release_stops()
    if noted is not None:
        return status or stopped_status(noted)
    try:
        # Also of a sweep cut short, of what it measured: a stop signal from
        # here on ends it at once.
        if args.plot and cells:
            plot_documents([sweep.document], [args.label or "this sweep"], args.plot)
        if args.report and cells:
            write_sweep_report(sweep.document, args.json or "this sweep", args.report)
    except MeasureError as failure:
        report_error(*failure.args)
        return status or 1
    return lost_status(gone, status)


def stopped_status(signum):
    """128 + the signal, saying so for Ctrl-C as the sweep's measuring does."""
    if signum == signal.SIGINT:
        print(f"{PROG}: interrupted", file=sys.stderr)
    return 128 + signum


def compare_main(argv):
    parser = argparse.ArgumentParser(
        prog=f"{PROG} compare", allow_abbrev=False,
        description="Compare sweeps saved with --json, cell by cell (message size, "
                    "the CPUs each end ran on, whatever the placement was called, and "
                    "variant): each file's figure (--stat), and for every "
                    "file after the first its change from A with the p-value of a "
                    "two-sided Mann-Whitney U test; '~' where p >= --alpha. Where both "
                    "files ran the reference (--reference), how far it moved, and "
                    "'not comparable' where it moved significantly and by more than "
                    "5%: the machine's state differed, and the change of vs_reference "
                    "is the one to read. Otherwise, where the throughput changed while "
                    "only the kernel's time per GiB moved and pelkin's own (user) time "
                    "did not, the same: the machine's state or the kernel differed. "
                    "A geometric-mean row covers the cells every "
                    "file has. Latency sweeps (--metric latency) compare by each run's "
                    "p50, lower being faster. FILE.json:VARIANT takes one variant of a "
                    "sweep of several pelkins, to compare with another variant of it or "
                    "with a sweep of one pelkin. An aligned table on a terminal, TSV "
                    "otherwise.")
    parser.add_argument("files", nargs="+", metavar="FILE.json[:VARIANT]")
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
    parser.add_argument(
        "--ignore-state", action="store_true",
        help="call a change by its test alone where the machine's state seems to have "
             "differed (the reference, or the kernel's time per GiB alone, moved), "
             "instead of 'not comparable'; the note saying so stays")
    add_gate_arguments(parser)
    args = parser.parse_args(argv)
    if len(args.files) < 2:
        parser.error("compare needs at least two files")
    if args.json:
        check_writable(args.json, "the comparison to")
    sources = [split_argument(text) for text in args.files]
    documents = [load_sweep(path) for path, _ in sources]
    machines = compare_machines(documents, args.files, args.across_machines)
    result = compare_sweeps(documents, args.files, args.stat, args.alpha,
                            args.ignore_state, [variant for _, variant in sources])
    result["machines"] = machines
    if args.fail_on_slower is not None:
        result["gate"] = judge_gate(result, args.fail_on_slower)
    for warning in result["warnings"]:
        print(f"{PROG}: warning: {warning}", file=sys.stderr)
    if args.json:
        write_json(args.json, result, "the comparison to")
    if args.json != "-":
        lines = render_text(result) if sys.stdout.isatty() else render_tsv(result)
        for line in lines:
            print_line(line)
    if "gate" in result:
        for line in gate_lines(result["gate"], result["metric"] == "latency"):
            print_line(line, sys.stderr if args.json == "-" else None)
        if result["gate"]["failed"]:
            return GATE_FAILED
    return 0


def plot_main(argv):
    parser = argparse.ArgumentParser(
        prog=f"{PROG} plot", allow_abbrev=False,
        description="Draw sweeps saved with --json with gnuplot: one series per "
                    "file, variant and placement, named by the sweep's label, the "
                    "placement and its CPUs and the version where the series differ "
                    "in it, the 95% interval as error bars (none below 6 runs, and "
                    "the legend says so), log axes and a mark at the pipe's default "
                    "capacity; the legend below the frame. The title holds the "
                    "context that all the sweeps share. Latency sweeps get two "
                    "series, p50 and p99 (dashed), in µs.")
    parser.add_argument("files", nargs="+", metavar="FILE.json")
    parser.add_argument("-o", "--output", required=True, type=parse_plot_file,
                        metavar="FILE", help="the picture to write (.svg or .png)")
    axis = parser.add_mutually_exclusive_group()
    axis.add_argument("--log-y", dest="log_y", action="store_true", default=True,
                      help="a logarithmic throughput axis (the default)")
    axis.add_argument("--linear-y", dest="log_y", action="store_false",
                      help="a linear throughput axis from 0")
    args = parser.parse_args(argv)
    check_writable(args.output, "the plot to")
    documents = [load_sweep(path) for path in args.files]
    plot_documents(documents, [sweep_name(document, path)
                               for document, path in zip(documents, args.files)],
                   args.output, args.log_y)
    return 0


def report_main(argv):
    parser = argparse.ArgumentParser(
        prog=f"{PROG} report", allow_abbrev=False,
        description="Write sweeps saved with --json (and pelkin-latency --json files) as "
                    "one HTML file that needs nothing else: the context of each file "
                    "and what differs, the curve with the reference's beside it, the "
                    "ratios, compare's table for several files, every run by round, "
                    "the machine's drift over the sweep, and a latency file's "
                    "histogram; values on hover where scripts run.")
    parser.add_argument("files", nargs="+", metavar="FILE.json")
    parser.add_argument("-o", "--output", required=True, metavar="FILE.html",
                        help="the report to write ('-': standard output)")
    args = parser.parse_args(argv)
    check_writable(args.output, "the report to")
    write_report(args.files, args.output)
    return 0


# The commands after the sweep's name; each returns its status and leaves a
# MeasureError, a Ctrl-C or a reader gone to main, which ends them alike.
COMMANDS = {"compare": compare_main, "plot": plot_main, "system": system_main,
            "report": report_main, "show": show_main}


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
            handle_stop_signals()
            command = COMMANDS.get(argv[0]) if argv else None
            if command is None:
                return sweep_main(argv, home)
            return command(argv[1:])
        except MeasureError as error:
            report_error(*error.args)
            return error.status
        except KeyboardInterrupt:
            return stopped_status(signal.SIGINT)
        except Stopped as stop:
            return stopped_status(stop.signum)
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
