"""A comparison in words: each change's verdict and its text, the notes on
the machine's state, and the figures as the tables show them."""

from ..core.sizes import human_size
from .cpu_cost import spread_text
from .files import letters
from .matching import cell_text, further_dimensions


def link_text(change):
    """How the two files' runs of a cell met the link: 'A ran all fast, B all slow'."""
    (first, ran), (other, theirs) = change.link.items()
    return f"{first} ran {ran}, {other} {theirs}"


def verdict(change):
    """'~', 'faster', 'slower' or 'not comparable' for one change."""
    if not change.comparable:
        return "not comparable"
    if not change.significant:
        return "~"
    higher = change.change_pct > 0
    return "faster" if higher != change.lower_is_better else "slower"


def change_text(change, runs):
    if change is None:
        return "-"
    said = verdict(change)
    if said == "not comparable" and change.link:
        return "not comparable: " + link_text(change)
    if said == "not comparable":
        return f"not comparable ({change.change_pct:+.2f}%)"
    text = "~" if said == "~" else f"{change.change_pct:+.2f}%"
    return f"{text} (p={change.p:.3f} n={runs})"


def state_notes(result):
    """A line for every file whose reference says that the machine's state
    differed from A's in some cells."""
    names = letters(len(result.files))
    notes = []
    for index, name in enumerate(names[1:]):
        moved = [(row, row.changes[index]) for row in result.rows
                 if row.changes[index] and row.changes[index].state
                 and row.changes[index].state.differed]
        if not moved:
            continue
        compared = sum(1 for row in result.rows
                       if row.changes[index] and row.changes[index].state)
        shifts = [change.state.change_pct for _, change in moved]
        cells = "every cell" if len(moved) == compared else cells_named(
            [row for row, _ in moved], result.rows)
        then = ("the ratios to it, compared here, cancel that" if result.stat == "ratio"
                else f"there a change of {name} is not comparable; its change against "
                     "the reference (vs_reference) is the figure to read")
        notes.append(
            f"the machine's state differed between A and {name} in {len(moved)} of "
            f"{compared} cells ({cells}): the reference moved {spread_text(shifts)}; {then}")
    return notes


def cells_named(rows, every):
    """Cells by their sizes where those tell them apart among every row, else
    each with what sets it apart (a transport sweep has several of a size)."""
    if len({row.size for row in every}) == len(every):
        return ", ".join(human_size(row.size) for row in rows)
    further = further_dimensions(every)
    return ", ".join(cell_text(row, further) for row in rows)


def has_reference(result):
    return any(entry and entry.reference for row in result.rows for entry in row.files)


def percent(value):
    return "-" if value is None else f"{value:+.1f}%"


def unprobed_warnings(rows):
    """A warning for every later file compared with A in cells where one of
    the two was not probed: there all their runs are compared, whatever
    state of the link each met."""
    found = []
    for index, name in enumerate(letters(len(rows[0].files) if rows else 0)[1:]):
        judged = [(row, row.changes[index]) for row in rows
                  if row.changes[index] and row.changes[index].unprobed]
        if not judged:
            continue
        unprobed = sorted({each for _, change in judged for each in change.unprobed})
        cells = cells_named([row for row, _ in judged], rows)
        found.append(f"{' and '.join(unprobed)} {'was' if len(unprobed) == 1 else 'were'} "
                     f"not probed (no pelkin-probe beside its pelkin): in {cells}, {name} and "
                     "A are compared over all their runs, whatever state of the link each "
                     "met, so a change there may be the link's rather than pelkin's")
    return found
