"""pelkin-sweep history: the store of sweeps. add saves sweeps' files in it,
list says what it holds, show follows one cell across time, versions and
kernels, export writes stored sweeps back as files that compare, plot and
report read."""

import argparse
import os
import sys

from ..core.arguments import argument_type
from ..core.failure import PROG, MeasureError, report_error
from ..core.outputs import refuse_inputs, write_json
from ..core.sizes import human_size, parse_size
from ..core.streams import print_line
from ..model.document import load_sweep
from ..render.sweep_table import FIGURE_DIMENSIONS
from ..render.table import Column, render_text, render_tsv
from ..stats.links import STATE_NAMES, UNKNOWN
from ..stats.summary import summarize
from ..history.location import ENVIRONMENT, given_url, history_file
from .history_options import SINCE_HELP, add_cell_arguments, read_since

URL_HELP = (f"the store: an SQLite file's path, or postgresql://[USER@]HOST[:PORT]/DATABASE "
            f"(default: ${ENVIRONMENT}, else $XDG_DATA_HOME/pelkin/history.sqlite); never "
            "with a password, which libpq takes from ~/.pgpass, PGPASSFILE or PGPASSWORD")


def add_store_argument(parser, flag="--history"):
    parser.add_argument(flag, metavar="URL", dest="history", help=URL_HELP)


def add_filter_arguments(parser):
    parser.add_argument("--machine", metavar="DIGEST",
                        help="sweeps of this machine only (its fingerprint's digest, or "
                             "its first digits)")
    parser.add_argument("--kernel", metavar="RELEASE", help="sweeps of this kernel only")
    parser.add_argument("--pelkin-version", metavar="VERSION",
                        help="sweeps of this pelkin only (its version, or a word of it: "
                             "0.3.0)")
    parser.add_argument("--label", metavar="TEXT", help="sweeps of this label only")
    parser.add_argument("--since", metavar="DATE", help=SINCE_HELP)


def filters(args):
    # The store's modules are loaded where a subcommand opens it: history
    # --help and a usage error need none.
    from ..history import select
    return select.Filters(args.machine, args.kernel, args.pelkin_version, args.label,
                          args.since)


def open_store(args, create=False):
    from ..history.store import Store
    return Store.open(given_url(args.history), create=create)


def print_table(columns, rows):
    render = render_text if sys.stdout.isatty() else render_tsv
    for line in render(columns, rows):
        print_line(line)


def text(value):
    return "-" if value is None or value == "" else str(value)


def add_main(args):
    failed = 0
    with open_store(args, create=True) as store:
        for path in args.files:
            try:
                document = load_sweep(path)
            except MeasureError as error:
                report_error(*error.args)
                failed += 1
                continue
            added = store.add(document, path)
            print_line(f"{path}: added as sweep {added.sweep}" if added.new else
                       f"{path}: there already, as sweep {added.sweep}; nothing changed")
    return 1 if failed else 0


SWEEP_COLUMNS = [
    Column("sweep", "sweep", lambda sweep: str(sweep.id), lambda sweep: str(sweep.id),
           figures=True),
    Column("ran", "ran", lambda sweep: sweep.when, lambda sweep: sweep.when),
    Column("machine", "machine", lambda sweep: text(sweep.machine),
           lambda sweep: text(sweep.machine)),
    Column("host", "hostname", lambda sweep: text(sweep.hostname),
           lambda sweep: text(sweep.hostname)),
    Column("kernel", "kernel", lambda sweep: text(sweep.kernel), lambda sweep: text(sweep.kernel)),
    Column("version", "version", lambda sweep: text(sweep.version),
           lambda sweep: text(sweep.version)),
    Column("label", "label", lambda sweep: text(sweep.label), lambda sweep: text(sweep.label)),
    Column("metric", "metric", lambda sweep: sweep.metric, lambda sweep: sweep.metric),
    Column("runs", "runs", lambda sweep: str(sweep.run_count), lambda sweep: str(sweep.run_count),
           figures=True),
    Column(None, "digest", tsv=lambda sweep: sweep.digest),
]


def list_main(args):
    with open_store(args) as store:
        sweeps = [sweep for sweep in store.sweeps() if filters(args).keeps(sweep)]
    if not sweeps:
        raise MeasureError(f"history {store.shown}: no sweep{matching(args)}")
    print_table(SWEEP_COLUMNS, sweeps)
    return 0


def matching(args):
    asked = [f"{name} {value}" for name, value in (
        ("machine", args.machine), ("kernel", args.kernel), ("version", args.pelkin_version),
        ("label", args.label), ("since", args.since)) if value]
    return " of " + ", ".join(asked) if asked else ""


def state_text(state):
    return STATE_NAMES.get(state, state)


def figure_text(value, digits):
    return "-" if value is None else f"{value:.{digits}f}"


def cell_columns(found, latency):
    """show's columns: when and what ran, the cell where it varies, the state,
    and the figures of its runs."""
    unit = "p50 µs" if latency else "MiB/s"
    columns = [Column("ran", "ran", lambda row: row.runs.sweep.when,
                      lambda row: row.runs.sweep.when),
               Column("sweep", "sweep", lambda row: str(row.runs.sweep.id),
                      lambda row: str(row.runs.sweep.id), figures=True)]
    for title, name in (("machine", "machine"), ("kernel", "kernel"), ("version", "version"),
                        ("label", "label")):
        columns.append(Column(title, name,
                              lambda row, name=name: text(getattr(row.runs.sweep, name)),
                              lambda row, name=name: text(getattr(row.runs.sweep, name))))
    for title, name in (("variant", "variant"), ("cpus", "cpus"), ("pipe", "pipe_size"),
                        ("pairs", "pairs"), ("transport", "transport")):
        if name == "cpus" or len({getattr(runs.cell, name) for runs in found}) > 1:
            columns.append(Column(title, name,
                                  lambda row, name=name: text(getattr(row.runs.cell, name)),
                                  lambda row, name=name: text(getattr(row.runs.cell, name)),
                                  figures=name in FIGURE_DIMENSIONS))
    digits = 3 if latency else 1
    columns += [
        Column("state", "state", lambda row: state_text(row.runs.cell.state),
               lambda row: row.runs.cell.state),
        Column("runs", "runs", lambda row: str(row.summary.runs),
               lambda row: str(row.summary.runs), figures=True),
        Column(unit, "median", lambda row: figure_text(row.summary.median, digits),
               lambda row: figure_text(row.summary.median, digits + 1), figures=True),
        Column("95% interval", None, lambda row: interval_text(row.summary, digits)),
        Column(None, "ci_low", tsv=lambda row: figure_text(row.summary.ci_low, digits + 1)),
        Column(None, "ci_high", tsv=lambda row: figure_text(row.summary.ci_high, digits + 1)),
        Column("changed", "changed", lambda row: row.changed or "", lambda row: row.changed or "-"),
    ]
    return columns


def interval_text(summary, digits):
    if summary.ci_low is None:
        return "-"
    return f"{summary.ci_low:.{digits}f}-{summary.ci_high:.{digits}f}"


class CellRow:
    """One sweep's runs of the cell, their summary, and what changed since
    the sweep before it on the same machine."""

    def __init__(self, runs, changed):
        self.runs = runs
        self.summary = summarize(runs.figures)
        self.changed = changed


def changes(found):
    """What each row's sweep changed from the last before it of its machine
    and cell: the version, the kernel, or both."""
    last, marked = {}, []
    for runs in found:
        key = (runs.sweep.machine, runs.cell)
        before = last.get(key)
        changed = [] if before is None else [
            name for name in ("version", "kernel")
            if getattr(before, name) != getattr(runs.sweep, name)]
        marked.append(", ".join(changed))
        last[key] = runs.sweep
    return marked


def show_main(args):
    from ..history import select
    metric = args.metric
    with open_store(args) as store:
        found = [runs for runs in select.cell_across_time(
            store, args.size, args.placement, args.transport,
            select.Filters(machine=args.machine, since=args.since))
            if runs.sweep.metric == metric]
    if not found:
        where = "".join(f", {name} {value}" for name, value in (
            ("placement", args.placement), ("transport", args.transport),
            ("machine", args.machine), ("since", args.since)) if value)
        raise MeasureError(f"history {store.shown}: no {metric} runs of "
                           f"{human_size(args.size)}{where}")
    rows = [CellRow(runs, changed) for runs, changed in zip(found, changes(found))]
    print_table(cell_columns(found, metric == "latency"), rows)
    return 0


def export_main(args):
    with open_store(args) as store:
        wanted = set(args.sweeps)
        sweeps = [sweep for sweep in store.sweeps() if filters(args).keeps(sweep)
                  and (not wanted or sweep.id in wanted)]
        missing = wanted - {sweep.id for sweep in sweeps}
        if missing:
            raise MeasureError(f"history {store.shown}: no sweep "
                               f"{', '.join(map(str, sorted(missing)))}{matching(args)}")
        if not sweeps:
            raise MeasureError(f"history {store.shown}: no sweep{matching(args)}")
        try:
            os.makedirs(args.output, exist_ok=True)
        except OSError as error:
            raise MeasureError(f"cannot make the folder {args.output}: {error.strerror}") \
                from None
        paths = [os.path.join(args.output, f"sweep-{sweep.id}-{sweep.digest[:12]}.json")
                 for sweep in sweeps]
        refuse_inputs([("the sweep to", path) for path in paths],
                      [history_file(given_url(args.history))])
        for sweep, path in zip(sweeps, paths):
            write_json(path, store.document(sweep.id), "the sweep to")
            print_line(path)
    return 0


def parser_of_history():
    parser = argparse.ArgumentParser(
        prog=f"{PROG} history", allow_abbrev=False,
        description="The store of sweeps: add saved sweeps to it, list what it holds, "
                    "show one cell across time, export sweeps as files. A sweep adds "
                    "itself with --history URL (or PELKIN_HISTORY).")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    add = commands.add_parser(
        "add", allow_abbrev=False, help="add saved sweeps",
        description="Add sweeps saved with --json, each once: a sweep the store holds "
                    "already (the same content, however its file is laid out) changes "
                    "nothing.")
    add.add_argument("files", nargs="+", metavar="FILE.json")
    listing = commands.add_parser(
        "list", allow_abbrev=False, help="the sweeps stored, oldest first",
        description="The sweeps stored, oldest first: when each ran, its machine's digest, "
                    "host, kernel, pelkin's version, label, metric and runs (TSV adds "
                    "its digest).")
    add_filter_arguments(listing)
    show = commands.add_parser(
        "show", allow_abbrev=False, help="one cell across time",
        description="One cell across the stored sweeps: for each sweep that ran it, and "
                    "each link state its runs met, the median of its counted runs and "
                    "the 95% interval, with the version or kernel it changed from the "
                    "sweep before on the same machine.")
    show.add_argument("size", type=argument_type(parse_size), metavar="SIZE",
                      help="the message size (4096, 4K)")
    add_cell_arguments(show)
    export = commands.add_parser(
        "export", allow_abbrev=False, help="stored sweeps as files",
        description="Write stored sweeps as the files a sweep's --json writes, one a "
                    "sweep, DIR/sweep-ID-DIGEST.json: the sweeps named by their ids, or "
                    "every one the filters keep.")
    export.add_argument("sweeps", nargs="*", type=int, metavar="SWEEP")
    export.add_argument("-o", "--output", required=True, metavar="DIR",
                        help="the folder to write them into (made if missing)")
    add_filter_arguments(export)
    for command in (add, listing, show, export):
        add_store_argument(command)
    return parser


def cells_text(cells):
    return ", ".join(f"{human_size(cell.size)} {cell.cpus}"
                     + "".join(f" {value}" for value in (cell.variant, cell.transport) if value)
                     + (f" {state_text(cell.state)}" if cell.state != UNKNOWN else "")
                     for cell in cells)


def against_history(parser, args, current):
    """compare --against-history: (the baseline document, what was picked,
    a History with the lines that say so)."""
    from ..history.baseline import History, Picked, baseline
    from ..history.store import Store
    read_since(parser, args)
    since = args.since
    with Store.open(given_url(args.against_history), create=False) as store:
        document, picks, unmatched = baseline(store, current, args.files[0],
                                              args.baseline_label, since)
        shown = store.shown
    lines = [f"A: the history {shown}, for each cell the "
             + ("most recent sweep of label " + repr(args.baseline_label)
                if args.baseline_label is not None else
                f"first sweep since {since}" if since else "most recent sweep")
             + " of the same machine and state"]
    for pick in picks:
        sweep = pick.sweep
        lines.append(f"A: sweep {sweep.id} (ran {sweep.when}, label {text(sweep.label)}, "
                     f"{text(sweep.version)}, kernel {text(sweep.kernel)}) for "
                     f"{len(pick.cells)} cell{'s' if len(pick.cells) > 1 else ''}: "
                     f"{cells_text(pick.cells)}")
    if unmatched:
        lines.append(f"A: no stored result for {cells_text(unmatched)}")
    return document, History(store=shown, lines=lines, picked=[
        Picked(sweep=pick.sweep.id, digest=pick.sweep.digest, ran=pick.sweep.when,
               label=pick.sweep.label, cells=len(pick.cells)) for pick in picks])


MAINS = {"add": add_main, "list": list_main, "show": show_main, "export": export_main}


def history_main(argv):
    parser = parser_of_history()
    args = parser.parse_args(argv)
    read_since(parser, args)
    return MAINS[args.command](args)
