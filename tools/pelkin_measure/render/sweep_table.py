"""A sweep's cells as a table a person reads on a terminal: the size, the
dimensions that vary among the cells, and of render/columns' list the
figures with their units that apply. Piped, the sweep prints its TSV
instead (render/tsv), whose columns are a contract."""

from ..core.sizes import human_size
from ..model.cell_records import LatencyCell, RefusedCell
from ..model.cells import varying
from ..compare.matching import placement_words
from .columns import cell_columns
from .table import Column, render_csv, render_markdown, render_text, render_tsv
from .tsv import tsv_columns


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
    """The placement with its CPUs, where the cell holds them."""
    return placement_words(cell.placement, cell.cpus if cell.has("cpus") else None)


def figure_columns(cells):
    """The terminal's columns of render/columns' list that apply to these
    cells, after their dimensions."""
    return [Column(column.terminal.title, None, column.terminal.text, figures=column.figures)
            for column in cell_columns("latency" if is_latency(cells) else "throughput")
            if column.terminal and column.terminal.shows(cells)]


def terminal_columns(cells):
    return dimension_columns(cells) + figure_columns(cells)


def is_latency(cells):
    return any(isinstance(cell, LatencyCell) for cell in cells)


def terminal_table(cells, refused=()):
    """The aligned table of a sweep's cells, heading first; [] for none. A
    cell the system refused (the document's "refused") has a row of its
    own, "refused" where its figures would be, and the reason under the
    table."""
    if not cells and not refused:
        return []
    if not refused:
        return render_text(terminal_columns(cells), cells)
    figures = figure_columns(cells)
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
        return render_markdown(terminal_columns(cells), cells) if cells else []
    if rendering == "csv":
        return render_csv(tsv_columns(metric), cells)
    return tsv_table(cells, metric)
