"""compare's regression gate (--fail-on-slower PCT): the cells of the later
files that are significantly slower than A's by more than PCT percent, by
compare's own verdicts, so that a cell compare calls "not comparable" (the
machine's state differed) never fails a build, and is named instead.

--fail-on-costlier PCT judges each cell's CPU seconds per GiB the same way,
state of the link for state, so that a build that does more work per byte
fails in the slow link too, where the link holds the throughput back (a spin
added to the sender's fill cost 55% in the fast link, 8% in the slow one).
Where the reference says that the machine's state differed, a dearer cell
is the machine's (a slow spell makes the kernel's side dearer) and is named,
not counted; files without the CPU time of their runs are said to leave it
nothing to judge, rather than to pass."""

from ..core.arguments import percentage
from ..stats.links import STATE_NAMES, UNKNOWN
from .files import letters
from .matching import cell_text, further_dimensions
from .result import Gate, GateEntry
from .verdicts import link_text, verdict


FAILED = 3


def add_gate_arguments(parser):
    """compare's options of the machine and the gate."""
    parser.add_argument(
        "--across-machines", action="store_true",
        help="compare files of different machines (by the machine digest of their "
             "fingerprints); without it that is refused with status 2")
    parser.add_argument(
        "--fail-on-slower", type=percentage, metavar="PCT",
        help="exit with status 3 where any cell of a later file is significantly slower "
             "than A's by more than PCT percent (lower throughput, or higher latency), "
             "listing those cells; cells that are not comparable do not count")
    parser.add_argument(
        "--fail-on-costlier", type=percentage, metavar="PCT",
        help="exit with status 3 where any cell of a later file spends significantly more "
             "CPU time per GiB than A's (user and system together, both ends) by more "
             "than PCT percent, in whatever state of the link the two met; a build that "
             "got dearer fails so even where the host's state hides it in the figure; "
             "cells where the reference says the machine's state differed do not count")


def judge_gate(result, threshold_pct, costlier_pct=None):
    """The Gate of compare's result (a Comparison): the cells slower than A
    by more than threshold_pct, and those it did not count or could not
    judge; with costlier_pct, also the cells whose CPU time per GiB rose
    significantly by more than that. threshold_pct None judges no speed."""
    names = letters(len(result.files))
    further = further_dimensions(result.rows)
    found = Gate(threshold_pct=threshold_pct, costlier_pct=costlier_pct)
    for row in result.rows:
        for name, change in zip(names[1:], row.changes):
            if change is None:
                continue
            entry = GateEntry(file=name, cell=cell_text(row, further),
                              change_pct=change.change_pct, p=change.p,
                              state=row.state if row.state not in (None, UNKNOWN) else None)
            if costlier_pct is not None:
                judge_cost(found, entry, change, result.ignore_state)
            if threshold_pct is None:
                continue
            if change.unprobed:
                found.unprobed.append(entry)
            said = verdict(change)
            if said == "not comparable" and change.link:
                found.link_apart.append(GateEntry(**entry.fields_json() | {
                    "ran": link_text(change)}))
            elif said == "not comparable":
                found.not_comparable.append(entry)
            elif said == "slower" and abs(change.change_pct) > threshold_pct:
                found.slower.append(entry)
            elif change.blind:
                found.blind.append(entry)
    found.failed = bool(found.slower or found.costlier)
    return found


def judge_cost(found, entry, change, ignore_state):
    """Counts one change's CPU time per GiB into the gate's findings."""
    cost = change.cpu_total
    if not cost or change.link:
        return
    found.costs_judged += 1
    if not (cost.significant and cost.change_pct > found.costlier_pct):
        return
    entry = GateEntry(**entry.fields_json() | {"change_pct": cost.change_pct, "p": cost.p})
    moved = change.state and change.state.differed
    (found.cost_not_comparable if moved and not ignore_state else found.costlier).append(entry)


def changes_said(entries):
    return ", ".join(f"{entry.file} {entry.cell}{state_said(entry)} "
                     f"{entry.change_pct:+.2f}% (p={entry.p:.3g})" for entry in entries)


def cost_lines(gate):
    """What the gate says of the CPU time per GiB."""
    limit = f"{gate.costlier_pct:g}%"
    if not gate.costs_judged:
        return ["gate: no cell holds the CPU time per GiB of both files' runs (latency "
                "sweeps, or files that lack it): --fail-on-costlier judged nothing"]
    if gate.costlier:
        lines = [f"gate: FAILED: costlier than A by more than {limit} (CPU seconds per GiB, "
                 f"user and system together) in {len(gate.costlier)} cell(s): "
                 f"{changes_said(gate.costlier)}"]
    else:
        lines = [f"gate: passed: no cell significantly costlier than A by more than {limit} "
                 "in CPU seconds per GiB"]
    if gate.cost_not_comparable:
        lines.append("gate: not counted as costlier, the machine's state differed by the "
                     f"reference's move: {changes_said(gate.cost_not_comparable)}")
    return lines


def state_said(entry):
    """The link's state a gate's entry compared, where it is known."""
    return f" ({STATE_NAMES.get(entry.state, entry.state)})" if entry.state else ""


def gate_lines(gate, lower_is_better=False):
    """What the gate says, a line each: its verdict, then the cells it did
    not count and those it could not judge."""
    lines = [] if gate.costlier_pct is None else cost_lines(gate)
    if gate.threshold_pct is None:
        return lines
    threshold = f"{gate.threshold_pct:g}%"
    unit = "higher latency" if lower_is_better else "lower throughput"
    if gate.slower:
        lines.insert(0, f"gate: FAILED: slower than A by more than {threshold} ({unit}) in "
                        f"{len(gate.slower)} cell(s): {changes_said(gate.slower)}")
    else:
        lines.insert(0, f"gate: passed: no cell significantly slower than A by more than "
                        f"{threshold}")
    if gate.link_apart:
        cells = ", ".join(f"{entry.file} {entry.cell} ({entry.ran})"
                          for entry in gate.link_apart)
        lines.append(f"gate: not counted, the two never met a common state of the link "
                     f"(not comparable): {cells}")
    if gate.not_comparable:
        cells = ", ".join(f"{entry.file} {entry.cell}{state_said(entry)} "
                          f"({entry.change_pct:+.2f}%)" for entry in gate.not_comparable)
        lines.append(f"gate: not counted, the machine's state differed by the reference's "
                     f"move (not comparable): {cells}")
    if gate.unprobed:
        cells = ", ".join(f"{entry.file} {entry.cell}" for entry in gate.unprobed)
        lines.append(f"gate: judged over all the runs, whatever state of the link each met, "
                     f"since one of the two files was not probed: {cells}")
    if gate.blind:
        cells = ", ".join(f"{entry.file} {entry.cell}" for entry in gate.blind)
        lines.append(f"gate: too few runs for any change to be significant, so no regression "
                     f"can be caught in: {cells}; run more rounds (--repeat)")
    return lines
