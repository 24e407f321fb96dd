"""A sweep's cells as a table a person reads on a terminal: the size, the
dimensions that vary among the cells, the figures with their units, and
only the columns that apply. Piped, the sweep prints its TSV instead
(render/tsv), whose columns are a contract."""

from ..core.sizes import human_size
from ..model.cell_records import LatencyCell, RefusedCell
from ..model.cells import varying
from ..stats.links import FAST, SLOW, modes_follow_link
from ..stats.modes import modes_text
from ..stats.summary import Summary
from ..compare.matching import placement_words
from .table import Column, interval_text, render_csv, render_markdown, render_text, render_tsv
from .tsv import tsv_columns


# Where a ratio's two sides ran in the same rounds, but never in the same
# state of the link, so that no pair sets like against like.
NO_COMMON_STATE = "no common link state"


def ratio_text(summary):
    """A paired ratio with its interval where it has one, or '-'."""
    if summary is None:
        return "-"
    if summary.ci_low is None:
        return f"{summary.ratio:.3f}"
    return f"{summary.ratio:.3f} [{summary.ci_low:.3f}-{summary.ci_high:.3f}]"


# The dimensions beside size whose values are figures (a pipe's capacity,
# a count of pairs); the others are names.
FIGURE_DIMENSIONS = ("pipe_size", "pairs")


def dimension_text(name, value):
    return human_size(value) if name == "pipe_size" else str(value)


def dimension_columns(cells):
    """The size, and every dimension whose value differs among the cells."""
    columns = [Column("size", None, lambda cell: human_size(cell.size), figures=True)]
    if len({cell_placement(cell) for cell in cells}) > 1:
        columns.append(Column("placement", None, cell_placement))
    if len({cell.variant for cell in cells}) > 1:
        columns.append(Column("variant", None, lambda cell: cell.variant))
    for name in varying(cells):
        columns.append(Column("pipe" if name == "pipe_size" else name, None,
                              lambda cell, name=name: dimension_text(name, getattr(cell, name)),
                              figures=name in FIGURE_DIMENSIONS))
    return columns


def cell_placement(cell):
    return placement_words(cell.placement, cell.cpus)


def any_cell(cells, key):
    return any(getattr(cell, key, None) for cell in cells)


def throughput_columns(cells):
    columns = dimension_columns(cells) + [
        Column("median MiB/s", None, lambda cell: f"{cell.median:.1f}", figures=True),
        Column("95% interval", None, lambda cell: interval_text(
            cell.median, cell.ci_low, cell.ci_high)),
        Column("peak MiB/s", None, lambda cell: f"{cell.peak:.1f}", figures=True),
    ]
    for key, title in (("vs_reference", "pelkin/reference"), ("vs_first", "vs first"),
                       ("vs_fifo", "vs fifo"), ("scaling", "scaling")):
        if any_cell(cells, key) or any(key in (cell.no_common_state or ()) for cell in cells):
            columns.append(Column(title, None, lambda cell, key=key: (
                NO_COMMON_STATE if key in (cell.no_common_state or ())
                else ratio_text(getattr(cell, key)))))
    if any_cell(cells, "states"):
        columns.append(Column("fast | slow link MiB/s", None, states_text))
    # What each transport costs beside what it carries, and what each state
    # of the link costs: both ends' CPU.
    if any_cell(cells, "transport") or any_cell(cells, "states"):
        columns.append(Column("CPU s/GiB", None, lambda cell: cpu_per_gib_text(cell.cpu),
                              figures=True))
    if any_cell(cells, "states"):
        columns.append(Column("CPU s/GiB fast | slow", None, state_cpu_text))
    if any_cell(cells, "clusters"):
        columns.append(Column("modes MiB/s:share", None, lambda cell: (
            "follow the link" if modes_follow_link(cell)
            else modes_text(Summary.of(cell).clusters))))
    return columns


def state_cpu_text(cell):
    """A cell's CPU seconds per GiB in the fast and in the slow link, or '-'."""
    states = cell.states or {}
    if not states:
        return "-"
    return " | ".join(figure_text(states[state].cpu_s_per_gib if states.get(state) else None)
                      for state in (FAST, SLOW))


def states_text(cell):
    """A cell's median in the fast and in the slow link with each one's share
    of its runs, or '-' where its placement met one state."""
    states = cell.states
    if not states:
        return "-"

    def one(state):
        figures = states.get(state)
        if not figures:
            return "-"
        return f"{figures.median:.1f} ({100 * figures.share:.0f}%)"
    return f"{one(FAST)} | {one(SLOW)}"


def latency_columns(cells):
    def figure(name):
        return lambda cell: f"{cell.figure(name).median:.2f}"
    columns = dimension_columns(cells) + [
        Column("p50 µs", None, figure("p50"), figures=True),
        Column("95% interval", None, lambda cell: interval_text(
            cell.p50.median, cell.p50.ci_low, cell.p50.ci_high, 2)),
        Column("p99 µs", None, figure("p99"), figures=True),
        Column("p99.9 µs", None, figure("p99.9"), figures=True),
    ]
    for key, title in (("vs_first", "p50 vs first"), ("vs_fifo", "p50 vs fifo")):
        if any_cell(cells, key):
            columns.append(Column(title, None,
                                  lambda cell, key=key: ratio_text(getattr(cell, key))))
    if any_cell(cells, "transport") and any(cell.cpu_us_per_round_trip is not None
                                            for cell in cells):
        columns.append(Column("CPU µs/trip", None,
                              lambda cell: figure_text(cell.cpu_us_per_round_trip),
                              figures=True))
    return columns


def figure_text(value):
    return "-" if value is None else f"{value:.3g}"


def cpu_per_gib_text(cpu):
    """Both ends' CPU seconds per GiB, user and system together, or '-'."""
    user, system = cpu.get("user_s_per_gib"), cpu.get("sys_s_per_gib")
    return "-" if user is None or system is None else figure_text(user + system)


def is_latency(cells):
    return any(isinstance(cell, LatencyCell) for cell in cells)


def terminal_table(cells, refused=()):
    """The aligned table of a sweep's cells, heading first; [] for none. A
    cell the system refused (the document's "refused") has a row of its
    own, "refused" where its figures would be, and the reason under the
    table."""
    if not cells and not refused:
        return []
    columns = latency_columns(cells) if is_latency(cells) else throughput_columns(cells)
    if not refused:
        return render_text(columns, cells)
    figures = columns[len(dimension_columns(cells)):]
    shown = dimension_columns([*cells, *refused]) + [
        Column(column.title, column.name,
               lambda row, column=column, first=index == 0:
               ("refused" if first else "") if isinstance(row, RefusedCell) else column.text(row),
               figures=column.figures)
        for index, column in enumerate(figures)]
    return render_text(shown, [*cells, *refused]) + refused_lines(refused)


def refused_lines(refused):
    """Why each refused cell was, a line each."""
    return [f"refused: {entry.transport} at {human_size(entry.size)} on "
            f"{entry.placement}: {entry.reason}" for entry in refused]


def tsv_table(cells, metric="throughput"):
    """The TSV of a sweep's cells, header first, as the sweep prints it piped."""
    return render_tsv(tsv_columns(metric), cells)


def rendered_table(cells, rendering, metric="throughput", refused=()):
    """The cells in one of --format's renderings (auto resolved): the
    terminal's columns as aligned text or Markdown, the TSV's as TSV or CSV."""
    if rendering == "table":
        return terminal_table(cells, refused)
    if rendering == "markdown":
        columns = latency_columns(cells) if is_latency(cells) else throughput_columns(cells)
        return render_markdown(columns, cells) if cells else []
    if rendering == "csv":
        return render_csv(tsv_columns(metric), cells)
    return tsv_table(cells, metric)
