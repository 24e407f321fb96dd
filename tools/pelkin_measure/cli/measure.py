"""The sweep once its command line is read: finding the programs, taking
the CPUs, measuring, and the table, warnings and files of what it
measured, also of a sweep cut short."""

import shutil
import signal
import sys

from ..core.failure import PROG, MeasureError, report_error
from ..core.outputs import Losable, check_writable, refuse_inputs, write_json, write_output
from ..core.sizes import human_size
from ..core.streams import OutputUnwritable, print_line, reader_gone, silence_standard_output
from ..machine.cpulock import CpuLocks, cpus_of
from ..model.cells import Variant, describe, varying
from ..model.document import document_json, sweep_document
from ..model import dimensions
from ..render.bars import render_bars
from ..render.context_lines import brief_lines, context_lines
from ..render.colour import use_colour, verdicts_painted
from ..render.summary import ratio_line, sweep_ratios
from ..render.sweep_table import refused_lines, rendered_table
from ..render.table import chosen_format
from ..render.warning_summary import print_warnings, remedy
from ..charts.gnuplot import find_gnuplot, plot_documents
from ..run import latency
from ..run.programs import locate_probe, locate_programs, locate_reference
from ..run.runner import taskset_program
from ..run.sweep import Sweep
from ..run import transports
from .options import DEFAULT_PROBE_MS, ZERO_BY_PELKIN, without_history
from .stops import Stopped, hold_after_stop, hold_stops, release_stops, stopped_status


def measure(args, argv):
    """The sweep that args (parsed from argv) ask for, start to end: its status."""
    argv = without_history(argv)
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
        args.probe_program = None
        if args.probe:
            try:
                args.probe_program = locate_probe(
                    variants[0].pelkin, "--state" if args.state else
                    "--probe-time" if args.probe_time else None)
            except MeasureError as missing:
                if args.probe_time is not None or args.state:
                    raise
                print(f"{PROG}: {missing.args[0]}; measuring without the link's probe",
                      file=sys.stderr)
            args.probe_time = args.probe_time or DEFAULT_PROBE_MS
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
        outputs = ((args.json, "the JSON to"), (args.plot, "the plot to"),
                   (args.report, "the report to"),
                   *((path, what) for path, what, _ in exports(args)))
        for path, what in outputs:
            if path and path != "-":
                check_writable(path, what)
        # The programs it runs are what it reads: a JSON over a pelkin, say.
        inputs = [program for variant in variants for program in (variant.pelkin, variant.sink)]
        if args.history:
            from ..history.location import history_file
            inputs.append(history_file(args.history))
        refuse_inputs([(what, path) for path, what in outputs], inputs + [reference])
        if args.plot:
            find_gnuplot(args.plot)
        if any(placement.receiver is not None for placement in args.placements):
            taskset_program()
        locks = CpuLocks(" ".join([PROG, *argv])).acquire(
            cpus_of(dimensions.all_placements(args)), wait=args.wait,
            notify=lambda text: print(f"{PROG}: {text}", file=sys.stderr, flush=True))
        sweep = latency.LatencySweep(args, variants, argv) if args.metric == "latency" \
            else Sweep(args, variants, reference, argv)
        use_colour(args.format, table_stream(args), sys.stderr)
        for line in header_lines(sweep.document, args, table_stream(args)):
            print_line(f"# {line}", table_stream(args))
        rendering = table_rendering(args)
        if rendering == "tsv":
            # Piped, the header comes at once, for a reader that follows along.
            print_line("\t".join(sweep.header), table_stream(args))
        # Stopped now, the sweep still writes its files before it ends.
        hold_after_stop()
        sweep.measure()
        hold_stops()
        state_line = sweep.state_line()
        if state_line:
            print(f"{PROG}: {state_line}", file=sys.stderr)
    except MeasureError as failure:
        report_error(*failure.args)
        status, error = failure.status, failure.args[0]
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


def header_lines(document, args, stream):
    """The '#' lines above the table: four on a terminal, every one with
    --verbose and in TSV, none with --quiet or for CSV and Markdown, which
    are read by what does not expect them."""
    rendering = chosen_format(args.format, stream)
    if getattr(args, "quiet", False) or rendering not in ("table", "tsv"):
        return []
    if rendering == "table" and stream.isatty() and not args.verbose:
        return brief_lines(document)
    return context_lines(document)


def exports(args):
    """(path, what, rendering) of each export of the table asked for."""
    return [(path, what, rendering) for path, what, rendering in (
        (args.export_csv, "the CSV to", "csv"),
        (args.export_markdown, "the Markdown to", "markdown")) if path]


def table_rendering(args):
    """The rendering of the table on its stream: --format, auto resolved
    there once, before anything is printed."""
    if getattr(args, "rendering", None) is None:
        args.rendering = chosen_format(args.format, table_stream(args))
    return args.rendering


def table_stream(args):
    """Where the table goes: standard output, unless the JSON goes there.

    With files to write, a table that cannot be printed any more (a reader
    gone, a full disk) is left there and the sweep goes on, so that the
    files still hold all it measures.
    """
    if getattr(args, "table", None) is None:
        stream = sys.stderr if args.json == "-" else sys.stdout
        keeps_files = args.json not in (None, "-") or args.plot or getattr(args, "report", None) \
            or exports(args)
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


def add_to_history(sweep, url, status):
    """The sweep added to its history, once its files are written: one
    that did not finish is not, so that no gate meets half a sweep. The
    status, 1 where the store could not take it."""
    if status != 0:
        print(f"{PROG}: the sweep did not finish: not added to the history", file=sys.stderr)
        return status
    # The store and the report are imported where they are used: a sweep that
    # asks for neither, and its --help, start without them.
    from ..history.store import Store
    try:
        with Store.open(url) as store:
            added = store.add(sweep_document(document_json(sweep.document), "this sweep"),
                              "this sweep")
            print(f"{PROG}: added to the history {store.shown} as sweep {added.sweep}"
                  if added.new else f"{PROG}: the history {store.shown} holds this sweep "
                  f"already, as sweep {added.sweep}", file=sys.stderr)
    except MeasureError as failure:
        report_error(*failure.args)
        return 1
    return status


def finish_sweep(sweep, args, status, error):
    """The table, the warnings, the JSON, the plot and the report, also of a
    sweep that was cut short: nothing measured is lost. A stop signal before
    the JSON is written is noted and ends the command after it (a second one
    at once); one while the plot or the report is made ends it there,
    leaving nothing behind."""
    hold_stops()
    cells = sweep.finish(error)
    table = table_stream(args)
    refused = sweep.document.refused
    rendering = table_rendering(args)
    if rendering == "table":
        for line in rendered_table(cells, "table", args.metric, refused):
            print_line(line, table)
    else:
        # The header of the TSV came first.
        lines = rendered_table(cells, rendering, args.metric)
        for line in lines[1:] if rendering == "tsv" else lines:
            print_line(line, table)
        # The rows are cells measured; what was refused, and why, is said
        # beside them.
        for line in refused_lines(refused):
            print(f"{PROG}: {line}", file=sys.stderr)
    if rendering == "table" and table.isatty() and status == 0 and args.metric == "throughput" \
            and not args.quiet:
        several = len(args.placements) > 1
        further = varying(cells)
        bars = [([human_size(cell.size)]
                 + ([cell.placement] if several else [])
                 + ([cell.variant] if len(args.pelkin) > 1 else [])
                 + [describe(name, getattr(cell, name)) for name in further],
                 cell.median) for cell in cells]
        print_line("", table)
        for line in render_bars(bars, shutil.get_terminal_size().columns):
            print_line(line, table)
    summary = [ratio_line(entry) for entry in sweep_ratios(
        sweep.document, args.metric, sweep.variants[0].label)] \
        if rendering == "table" and not args.quiet else []
    for line in ([""] if summary else []) + summary:
        print_line(verdicts_painted(line), table)
    warned = [cell for cell in cells if cell.warnings]
    cause = remedy(warned, cells, sweep.runs, args.placements) \
        if warned and status == 0 else None
    if not args.quiet:
        print_warnings(cells, cause, args.verbose, sweep.document.context.fingerprint)
    gone = None
    try:
        if args.json:
            write_json(args.json, document_json(sweep.document))
        for path, what, rendering in exports(args):
            write_output(path, "\n".join(rendered_table(cells, rendering, args.metric)) + "\n",
                         what)
    except MeasureError as failure:
        report_error(*failure.args)
        status = status or 1
    except (BrokenPipeError, OutputUnwritable) as lost:
        # --json -, and its reader gone: the other files still come.
        silence_standard_output()
        gone = lost
    if args.history:
        status = add_to_history(sweep, args.history, status)
    noted = release_stops()
    if noted is not None:
        return status or stopped_status(noted)
    try:
        # Also of a sweep cut short, of what it measured: a stop signal from
        # here on ends it at once.
        if args.plot and cells:
            plot_documents([sweep.document], [args.label or "this sweep"], args.plot)
        if args.report and cells:
            from ..html.report import write_sweep_report
            write_sweep_report(sweep.document, args.json or "this sweep", args.report)
    except MeasureError as failure:
        report_error(*failure.args)
        return status or 1
    return lost_status(gone, status)
