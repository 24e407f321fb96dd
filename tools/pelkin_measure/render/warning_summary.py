"""A sweep's warnings as a person reads them: one summary (how many cells
are noisy, and the likely cause with what to do), then one line for each
kind of problem naming its cells. Each cell's warnings in full are in the
JSON, and on standard error with --verbose."""

import sys

from ..core.display import escaped_lines
from ..core.failure import PROG
from ..core.sizes import human_size
from ..machine.words import observed_warnings
from ..model.cells import DIMENSION_NAMES, describe, varying
from ..model.figures import Flags
from ..stats.links import modes_follow_link, sweep_state_line
from ..stats.ranks import MIN_RUNS_FOR_INTERVAL, too_few_runs
from ..stats.summary import Summary, slow_rounds, usual_rate
from .table import number
from .colour import warning_painted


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
    differ = [name for name in order if len({getattr(cell, name) for cell in cells}) > 1]
    names = {}
    for cell in cells:
        words = [human_size(cell.size)]
        words += [describe(name, getattr(cell, name)) for name in differ]
        names[id(cell)] = " ".join(word for word in words if word)
    return names


def summary_lines(cells, cause=None):
    """The summary and a line per kind of problem, or [] where no cell has
    one. cause: the likely-cause line, where there is one to give."""
    noisy = [cell for cell in cells if cell_flags(cell).any()]
    if not noisy:
        return []
    names = short_names(cells)
    kinds = [(title, [names[id(cell)] for cell in cells if cell_flags(cell).holds(flag)])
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
    through during the sweep, as its fingerprint observed it. A saved file
    may hold anything: each line is escaped for display."""
    said = []
    lines = summary_lines(cells, cause)
    said += lines
    states = sweep_state_line(cells)
    if states:
        said.append(f"warning: {states}")
    details = [warning for cell in cells for warning in cell.warnings or []]
    if verbose:
        said += [f"warning: {warning}" for warning in details]
    elif lines and details:
        said.append("each cell's warnings in full: --verbose, and \"warnings\" in the JSON")
    said += [f"warning: {warning}" for warning in observed_warnings(fingerprint)]
    for line in escaped_lines(said):
        print(f"{PROG}: {warning_painted(line)}", file=sys.stderr)


def cell_name(cell, cells=()):
    """How a warning names a cell: its size, placement and variant, and any
    other dimension that differs among the sweep's cells."""
    variant = f" {cell.variant}" if cell.variant else ""
    others = "".join(f" {describe(name, getattr(cell, name))}"
                     for name in varying([cell, *cells]))
    return f"{human_size(cell.size)} {cell.placement}{variant}{others}"


def cell_warnings(cell, cells=()):
    """What is wrong with a cell's figures, in words, or []; cells are the
    sweep's, whose usual rate of preemption a busy cell is set against."""
    name = cell_name(cell, cells)
    summary = Summary.of(cell)
    found = [f"{name}: {warning}" for warning in summary.warnings]
    for ratio in cell.no_common_state or ():
        found.append(f"{name}: no {ratio}: its two sides never ran in the same state of "
                     "the link, so no pair of runs sets like against like")
    follow = modes_follow_link(cell)
    if follow:
        found = [f"{name}: {follow}" if warning.startswith(f"{name}: the runs fall into clusters")
                 else warning for warning in found]
    if cell.flags.busy:
        usual = usual_rate(cell, cells)
        median = (f", the median of placement {cell.placement} {usual:.0f}"
                  if usual is not None else "")
        found.append(f"{name}: {cell.ivcsw_per_s:.0f} involuntary context switches a "
                     f"second{median}: other work is likely running on CPU {cell.cpus}")
    return found


def cell_flags(cell):
    """A cell's Flags; a latency cell has none saved, only too few runs to tell."""
    if cell.has("flags"):
        return cell.flags
    return Flags(no_interval=cell.runs < MIN_RUNS_FOR_INTERVAL)


def remedy(warned, cells, runs, placements):
    """The likely cause of the warned cells' spread and what to do about it."""
    causes = []
    if any(placement.receiver is None for placement in placements):
        causes.append("the scheduler places the two ends differently from run "
                      "to run unless each is pinned: use a pinned --placement "
                      "(the default pins each end)")
    # A latency cell has no one median to set a round's runs against.
    spells = slow_rounds(runs, cells) if all(cell.has("median") for cell in cells) else []
    if spells:
        listed = ", ".join(f"{number} at {factor:.2f}x" for number, factor in spells)
        causes.append(f"the machine changed speed for whole rounds (round {listed} of "
                      "the cells' medians), as under other load or a busy host: "
                      "a quieter machine, or more rounds with --repeat so that such "
                      "spells weigh less")
    busy = [cell for cell in warned if cell_flags(cell).holds("busy")]
    if busy:
        where = ", ".join(sorted({cell.cpus for cell in busy}))
        causes.append(f"other work preempted the ends on CPU {where}: find it with "
                      "top or ps -eo pid,psr,comm, or choose CPUs nothing else uses "
                      "with --placement")
    if any(cell.states for cell in warned):
        causes.append("the link between the CPUs flipped between its fast and slow "
                      "states, which every figure between them follows: read each "
                      "state's figures apart, or hold the sweep to one with --state")
    if any(cell_flags(cell).holds("clusters") and not modes_follow_link(cell)
           for cell in warned):
        causes.append("the runs fall into modes, regimes of the pipe and the host that "
                      "take turns: read each mode's median and share, or steady the "
                      "cell with longer runs (--time 1000) and a larger pipe "
                      "(--pipe-size 1M)")
    if any(cell_flags(cell).no_interval for cell in warned):
        causes.append("too few runs for an interval: more rounds with --repeat")
    if not causes:
        causes.append("a noisy machine: more rounds with --repeat, "
                      "or a quieter machine")
    return "likely cause: " + "; ".join(causes)


def latency_cell_warnings(cell):
    """What is wrong with a latency cell's figures: too few runs for an
    interval, or nothing."""
    if cell.runs < MIN_RUNS_FOR_INTERVAL:
        return [f"{cell_name(cell)}: {too_few_runs(cell.runs)}"]
    return []
