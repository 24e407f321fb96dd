"""A sweep's warnings as a person reads them: one summary (how many cells
are noisy, and the likely cause with what to do), then one line for each
kind of problem naming its cells. Each cell's warnings in full are in the
JSON, and on standard error with --verbose."""

import sys

from .cells import DIMENSION_NAMES, describe
from .fingerprint_text import observed_warnings
from .report import PROG, cell_flags
from .units import human_size

# The flags of a cell, in the order their lines come, and how a line names them.
KINDS = (("no_interval", "too few runs for an interval"),
         ("wide_interval", "wide interval"),
         ("clusters", "modes"),
         ("lone_peak", "peak on one run"),
         ("busy", "preempted by other work"))


def short_names(cells):
    """{id(cell): name}: the size, and of the other dimensions only those
    whose value differs among the cells, as in '64K' or '64K same-llc 2 pairs'."""
    order = ["placement", "variant", *(name for name in DIMENSION_NAMES
                                       if name not in ("size", "placement", "variant"))]
    differ = [name for name in order if len({cell.get(name) for cell in cells}) > 1]
    names = {}
    for cell in cells:
        words = [human_size(cell["size"])]
        words += [describe(name, cell[name]) for name in differ]
        names[id(cell)] = " ".join(word for word in words if word)
    return names


def summary_lines(cells, cause=None):
    """The summary and a line per kind of problem, or [] where no cell has
    one. cause: the likely-cause line, where there is one to give."""
    noisy = [cell for cell in cells if any(cell_flags(cell).values())]
    if not noisy:
        return []
    names = short_names(cells)
    kinds = [(title, [names[id(cell)] for cell in cells if cell_flags(cell).get(flag)])
             for flag, title in KINDS]
    kinds = [(title, found) for title, found in kinds if found]
    count = f"{len(noisy)} of {len(cells)} cell{'s' if len(cells) != 1 else ''}"
    verb = "is" if len(noisy) == 1 else "are"
    first = f"warning: {count} {verb} noisy ({', '.join(title for title, _ in kinds)})"
    return ([f"{first}; {cause}" if cause else first]
            + [f"{title}: {', '.join(found)}" for title, found in kinds])


def print_warnings(cells, cause=None, verbose=False, fingerprint=None):
    """The summary on standard error, then with verbose every cell's
    warnings in full; without, where to find them. Last, what the CPUs went
    through during the sweep, as its fingerprint observed it."""
    lines = summary_lines(cells, cause)
    for line in lines:
        print(f"{PROG}: {line}", file=sys.stderr)
    details = [warning for cell in cells for warning in cell.get("warnings") or []]
    if verbose:
        for warning in details:
            print(f"{PROG}: warning: {warning}", file=sys.stderr)
    elif lines and details:
        print(f"{PROG}: each cell's warnings in full: --verbose, and \"warnings\" in the JSON",
              file=sys.stderr)
    for warning in observed_warnings(fingerprint):
        print(f"{PROG}: warning: {warning}", file=sys.stderr)
