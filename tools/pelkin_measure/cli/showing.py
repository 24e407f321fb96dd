"""What show does with a saved sweep, imported once its command line asks
for one: the cells' table again, with its context lines and warnings, or
every run it made."""

import contextlib
import io
import sys

from ..core.failure import PROG, MeasureError
from ..core.outputs import json_text
from ..core.sizes import human_size
from ..core.streams import print_line
from ..model.cells import DIMENSIONS, varying_keys
from ..model.cell_records import ThroughputCell
from ..model.document import document_json, load_sweep
from ..render.context_lines import brief_lines, context_lines, saved_placement
from ..render.sweep_table import FIGURE_DIMENSIONS, dimension_text, rendered_table
from ..render.table import Column, render_csv, render_markdown, render_text, render_tsv
from ..render.warning_summary import print_warnings, remedy


def saved_cells(document):
    """The document's cells as this version shows them: a cell saved before
    its pipe's capacity was a dimension had the kernel's default, which
    the context records, and one saved before a cell had a peak shows its
    fastest run."""
    default_pipe = document.context.default_pipe_capacity
    cells = []
    for saved in document.cells:
        cell = saved
        if not saved.has("pipe_size") and default_pipe:
            cell = cell.replaced(pipe_size=default_pipe)
        if isinstance(saved, ThroughputCell) and not saved.has("peak"):
            cell = cell.replaced(peak=saved.max)
        cells.append(cell)
    return cells


def run_columns(runs, latency):
    """The columns of --runs: the cell, when, which program, what it
    measured and what it cost."""
    def field(value_of, digits=None):
        def shown(run):
            value = value_of(run)
            if value is None:
                return "-"
            return f"{value:.{digits}f}" if digits is not None else str(value)
        return shown

    def latency_field(name):
        return lambda run: f"{run.latency_us[name]:.3f}" if run.latency_us else "-"

    def cost(name, digits=None):
        return field(lambda run: run.costs[name], digits)

    size = field(lambda run: run.cell.size)
    columns = [Column("size", "size", lambda run: human_size(run.cell.size), size,
                      figures=True)]
    further = varying_keys([run.key() for run in runs])
    for name, _ in DIMENSIONS:
        if name != "size" and (name in ("variant", "placement") and
                               len({getattr(run.cell, name) for run in runs}) > 1 or name in further):
            columns.append(Column("pipe" if name == "pipe_size" else name, name,
                                  lambda run, name=name: dimension_text(name, getattr(run.cell, name)),
                                  lambda run, name=name: str(getattr(run.cell, name)) or "-",
                                  figures=name in FIGURE_DIMENSIONS))
    program = field(lambda run: run.program)
    columns += [
        Column("round", "round",
               lambda run: "warm-up" if run.warmup else str(run.round),
               field(lambda run: run.round), figures=True),
        Column(None, "warmup", tsv=lambda run: "1" if run.warmup else "0"),
        Column("program", "program", program, program),
    ]
    if latency:
        columns += [Column(f"{name} µs", f"{name}_us", latency_field(name), latency_field(name),
                           figures=True) for name in ("p50", "p99")]
    else:
        columns.append(Column("MiB/s", "mib_s", field(lambda run: run.mib_s, 1),
                              field(lambda run: run.mib_s, 2), figures=True))
    columns += [
        Column("user s", "user_s", cost("user_s", 3), cost("user_s", 4), figures=True),
        Column("sys s", "sys_s", cost("sys_s", 3), cost("sys_s", 4), figures=True),
        Column("vol. switches", "voluntary_switches", cost("voluntary_switches"),
               cost("voluntary_switches"), figures=True),
        Column("invol. switches", "involuntary_switches", cost("involuntary_switches"),
               cost("involuntary_switches"), figures=True),
    ]
    return columns


RUN_RENDERINGS = {"table": render_text, "tsv": render_tsv, "csv": render_csv,
                  "markdown": render_markdown}


def table_lines(document, cells, rendering):
    """The table of the cells, or of every run where cells is None, in
    --format's rendering."""
    latency = (document.settings.metric == "latency")
    if cells is None:
        columns = run_columns(document.runs, latency)
        render = RUN_RENDERINGS[rendering]
        return render(columns, document.runs) if document.runs else []
    return rendered_table(cells, rendering, "latency" if latency else "throughput",
                          document.refused)


def show_file(path, args, rendering):
    document = load_sweep(path)
    if not args.runs and not document.cells:
        raise MeasureError(f"{path} holds no cells, only runs (a sweep saves its cells "
                           "when it ends): --runs lists them")
    # Everything worked out before anything is printed: a file whose cells
    # no sweep wrote gets one message, never half a table and a traceback.
    warnings = io.StringIO()
    try:
        cells = None if args.runs else saved_cells(document)
        if rendering == "json":
            lines = json_text(document_json(document)).splitlines()
        else:
            lines = table_lines(document, cells, rendering)
        if cells is not None:
            warned = [cell for cell in cells if cell.warnings]
            placements = [saved_placement(entry)
                          for entry in document.settings.placements]
            cause = remedy(warned, cells, document.runs, placements) if warned else None
            with contextlib.redirect_stderr(warnings):
                # What the CPUs went through is saved with the sweep, so it
                # is said again after the cells' warnings, as the sweep said it.
                print_warnings(cells, cause, args.verbose,
                               document.context.fingerprint)
    except (KeyError, TypeError, ValueError, AttributeError, ZeroDivisionError) as error:
        raise MeasureError(f"{path}: its {'runs' if args.runs else 'cells'} are not as "
                           f"{PROG} writes them ({type(error).__name__}: {error})") from None
    if document.complete is False:
        print(f"{PROG}: warning: {path} is incomplete ({document.error or 'stopped'}): "
              "its cells may hold fewer runs than were asked for", file=sys.stderr)
    # Only TSV and the terminal's table carry the context as '#' lines (on a
    # terminal four of them, all with --verbose): CSV, Markdown and JSON are
    # read by what does not expect them.
    if rendering in ("table", "tsv"):
        brief = rendering == "table" and sys.stdout.isatty() and not args.verbose
        for line in brief_lines(document) if brief else context_lines(document):
            print_line(f"# {line}")
    for line in lines:
        print_line(line)
    sys.stderr.write(warnings.getvalue())
