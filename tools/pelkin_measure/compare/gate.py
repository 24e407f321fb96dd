"""compare's regression gate (--fail-on-slower PCT): the cells of the later
files that are significantly slower than A's by more than PCT percent, by
compare's own verdicts, so that a cell compare calls "not comparable" (the
machine's state differed) never fails a build, and is named instead."""

from ..core.arguments import bounded
from ..stats.links import STATE_NAMES, UNKNOWN
from .files import letters
from .matching import cell_text, further_dimensions
from .verdicts import link_text, verdict


FAILED = 3
percentage = bounded(float, lambda value: 0 <= value < float("inf"), "a percentage",
                     "percentage")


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


def judge_gate(result, threshold_pct):
    """{threshold_pct, slower: [...], not_comparable: [...], blind: [...]},
    each entry a file's letter, the cell in words and its change."""
    names = letters(len(result["files"]))
    further = further_dimensions(result["rows"])
    found = {"threshold_pct": threshold_pct, "slower": [], "not_comparable": [],
             "link_apart": [], "blind": []}
    for row in result["rows"]:
        for name, change in zip(names[1:], row["changes"]):
            if change is None:
                continue
            entry = {"file": name, "cell": cell_text(row, further),
                     "change_pct": change["change_pct"], "p": change["p"]}
            if row.get("state") not in (None, UNKNOWN):
                entry["state"] = row["state"]
            said = verdict(change)
            if said == "not comparable" and change.get("link"):
                found["link_apart"].append({**entry, "ran": link_text(change)})
            elif said == "not comparable":
                found["not_comparable"].append(entry)
            elif said == "slower" and abs(change["change_pct"]) > threshold_pct:
                found["slower"].append(entry)
            elif change["blind"]:
                found["blind"].append(entry)
    found["failed"] = bool(found["slower"])
    return found


def state_said(entry):
    """The link's state a gate's entry compared, where it is known."""
    return f" ({STATE_NAMES.get(entry['state'], entry['state'])})" if entry.get("state") else ""


def gate_lines(gate, lower_is_better=False):
    """What the gate says, a line each: its verdict, then the cells it did
    not count and those it could not judge."""
    threshold = f"{gate['threshold_pct']:g}%"
    unit = "higher latency" if lower_is_better else "lower throughput"
    if gate["slower"]:
        cells = ", ".join(f"{entry['file']} {entry['cell']}{state_said(entry)} "
                          f"{entry['change_pct']:+.2f}% (p={entry['p']:.3g})"
                          for entry in gate["slower"])
        lines = [f"gate: FAILED: slower than A by more than {threshold} ({unit}) in "
                 f"{len(gate['slower'])} cell(s): {cells}"]
    else:
        lines = [f"gate: passed: no cell significantly slower than A by more than {threshold}"]
    if gate["link_apart"]:
        cells = ", ".join(f"{entry['file']} {entry['cell']} ({entry['ran']})"
                          for entry in gate["link_apart"])
        lines.append(f"gate: not counted, the two never met a common state of the link "
                     f"(not comparable): {cells}")
    if gate["not_comparable"]:
        cells = ", ".join(f"{entry['file']} {entry['cell']}{state_said(entry)} "
                          f"({entry['change_pct']:+.2f}%)" for entry in gate["not_comparable"])
        lines.append(f"gate: not counted, the machine's state differed by the reference's "
                     f"move (not comparable): {cells}")
    if gate["blind"]:
        cells = ", ".join(f"{entry['file']} {entry['cell']}" for entry in gate["blind"])
        lines.append(f"gate: too few runs for any change to be significant, so no regression "
                     f"can be caught in: {cells}; run more rounds (--repeat)")
    return lines
