"""What the tables the tools print share: a column, with its heading on a
terminal and its name in TSV, and the alignment of a terminal table."""

import re
from dataclasses import dataclass
from typing import Callable, Optional

from ..core.display import escaped


@dataclass(frozen=True)
class Column:
    """One column of a table: its heading on a terminal and its name in
    TSV, and how each shows a row; None where it does not show."""
    title: Optional[str]
    name: Optional[str]
    text: Optional[Callable] = None
    tsv: Optional[Callable] = None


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


def align(lines):
    """Columns padded to one width: figures (sizes such as 4K among them) to
    the right, words to the left."""
    count = max(map(len, lines))
    widths = [max(len(line[column]) for line in lines if column < len(line))
              for column in range(count)]
    figures = [any(re.fullmatch(r"[0-9.]+[KMG]?", line[column]) for line in lines[1:]
                   if column < len(line)) for column in range(count)]
    return ["  ".join(text.rjust(width) if figure else text.ljust(width)
                      for text, width, figure in zip(line, widths, figures)).rstrip()
            for line in lines]


def render_text(columns, rows):
    """The rows under their headings, aligned, for the columns that show on
    a terminal."""
    shown = [column for column in columns if column.text]
    return align([[column.title for column in shown]]
                 + [[escaped(column.text(row)) for column in shown] for row in rows])


def render_tsv(columns, rows):
    """The header and the rows as TSV, for the columns that have a name there."""
    shown = [column for column in columns if column.tsv]
    return ["\t".join(column.name for column in shown)] + [
        "\t".join(escaped(column.tsv(row)) for column in shown) for row in rows]
