"""What the tables the tools print share: a column, with its heading on a
terminal and its name in TSV, and its renderings: aligned text for a
terminal, TSV, CSV (TSV's columns, for spreadsheets and scripts) and
Markdown (the terminal's columns, for a page a person reads)."""

import csv
import io
from dataclasses import dataclass
from typing import Callable, Optional

from ..core.display import escaped


@dataclass(frozen=True)
class Column:
    """One column of a table: its heading on a terminal and its name in
    TSV, and how each shows a row; None where it does not show. A column of
    figures (sizes, counts, rates) is aligned right, whatever a value looks
    like: a '-' among them, or a kernel release such as 6.19.0 among the
    words of its column, keeps the column's side."""
    title: Optional[str]
    name: Optional[str]
    text: Optional[Callable] = None
    tsv: Optional[Callable] = None
    figures: bool = False


# What --format names, for standard output: auto is the aligned table on a
# terminal and TSV piped.
FORMATS = ("auto", "table", "tsv", "csv", "markdown")


def chosen_format(name, stream):
    """The rendering --format names, auto resolved for stream."""
    if name == "auto":
        return "table" if stream.isatty() else "tsv"
    return name


def number(value, digits=2):
    """A figure to `digits` decimals, '-' where there is none."""
    return "-" if value is None else f"{value:.{digits}f}"


def interval_text(centre, low, high, digits=1):
    """A 95% interval as a person reads it: ±X% of its centre where both of
    its sides are that far to the printed tenth of a percent, else
    [low-high] in the figure's own unit, since a ± of the wider side hides
    which side is wide (4248.5 ±257.5% for 4061-15190); 'n<6' where there is
    none (fewer than 6 values)."""
    if low is None or high is None or not centre:
        return "n<6"
    below, above = 100 * (centre - low) / centre, 100 * (high - centre) / centre
    if f"{below:.1f}" == f"{above:.1f}":
        return f"±{above:.1f}%"
    return f"[{low:.{digits}f}-{high:.{digits}f}]"


def align(lines, figures):
    """Columns padded to one width: those whose flag in figures is set to
    the right, the others to the left."""
    count = max(map(len, lines))
    widths = [max(len(line[column]) for line in lines if column < len(line))
              for column in range(count)]
    return ["  ".join(text.rjust(width) if figure else text.ljust(width)
                      for text, width, figure in zip(line, widths, figures)).rstrip()
            for line in lines]


def render_text(columns, rows):
    """The rows under their headings, aligned, for the columns that show on
    a terminal."""
    shown = [column for column in columns if column.text]
    return align([[column.title for column in shown]]
                 + [[escaped(column.text(row)) for column in shown] for row in rows],
                 [column.figures for column in shown])


def render_tsv(columns, rows):
    """The header and the rows as TSV, for the columns that have a name there."""
    shown = [column for column in columns if column.tsv]
    return ["\t".join(column.name for column in shown)] + [tsv_line(shown, row) for row in rows]


def tsv_line(columns, row):
    """One row's line of TSV, of columns that all have a name there."""
    return "\t".join(escaped(column.tsv(row)) for column in columns)


def render_csv(columns, rows):
    """The TSV's columns as CSV (RFC 4180: quoted where a field needs it)."""
    shown = [column for column in columns if column.tsv]
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow([column.name for column in shown])
    for row in rows:
        writer.writerow([escaped(column.tsv(row)) for column in shown])
    return out.getvalue().splitlines()


def markdown_cell(text):
    """A field that a Markdown table keeps as one cell."""
    return escaped(text).replace("\\", "\\\\").replace("|", "\\|")


def render_markdown(columns, rows):
    """The terminal's columns as a Markdown table, figures right-aligned."""
    shown = [column for column in columns if column.text]
    cells = [[markdown_cell(column.text(row)) for column in shown] for row in rows]
    return (["| " + " | ".join(markdown_cell(column.title) for column in shown) + " |",
             "|" + "".join(" ---: |" if column.figures else " --- |" for column in shown)]
            + ["| " + " | ".join(line) + " |" for line in cells])
