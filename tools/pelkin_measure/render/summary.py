"""The answer in a line a cell: each variant against the first, each
transport against fifo, each later file against A, as data (Ratio) and
in words ('unix 4.16x [3.90-4.50] fifo at 64K', 'B 0.86x A at 4K 2:3
(slower)'), for the summaries after a sweep, after compare, and at the
top of the report."""

from dataclasses import dataclass
from typing import Optional

from ..core.sizes import human_size
from ..model.cells import counted_runs, describe, dimension_values, value_order, varying_keys
from ..model.transports import BASE
from ..stats.latency import vs_first_p50, vs_fifo_p50
from ..stats.links import FAST, SLOW, STATE_NAMES
from ..stats.paired import paired_figures, vs_fifo
from ..compare.files import letters
from ..compare.matching import cell_text, further_dimensions
from ..compare.verdicts import verdict


@dataclass(frozen=True)
class Ratio:
    subject: str                # what is set against `against`: a variant, transport, file
    against: str
    size: int
    where: str                  # the rest of the cell in words: placement, other dimensions
    ratio: float                # subject's figure over against's
    low: Optional[float]        # the 95% interval, where there is one
    high: Optional[float]
    said: str = ""              # compare's verdict: "slower", "faster", "~", "not comparable"

    def cell(self):
        return " ".join(part for part in (human_size(self.size), self.where) if part)


def ratio_text(entry):
    """A Ratio's figure with its interval, '0.850x [0.846-0.854]': as many
    decimals as tell the interval's ends apart, up to four."""
    digits = 2
    while entry.low is not None and digits < 4 \
            and f"{entry.low:.{digits}f}" == f"{entry.high:.{digits}f}":
        digits += 1
    interval = "" if entry.low is None \
        else f" [{entry.low:.{digits}f}-{entry.high:.{digits}f}]"
    return f"{entry.ratio:.{digits}f}x{interval}"


def ratio_line(entry):
    """One Ratio in words."""
    said = f" ({entry.said})" if entry.said and entry.said != "~" else ""
    return f"{entry.subject} {ratio_text(entry)} {entry.against} at {entry.cell()}{said}"


def sweep_ratios(document, metric, first):
    """[Ratio] of one sweep: each variant but the first against the first
    (first: its label), and each transport against fifo, within a round
    and a state of the link, as vs_first and vs_fifo have it; a latency
    sweep by its p50, where lower is faster."""
    runs = document.runs
    counted = counted_runs(runs)
    keys = sorted(dict.fromkeys(run.key() for run in counted), key=value_order)
    placements = len({dimension_values(key)["placement"] for key in keys}) > 1
    variants = len({dimension_values(key)["variant"] for key in keys}) > 1
    further = varying_keys(keys)
    found = []
    for key in keys:
        values = dimension_values(key)

        def where(*besides):
            return " ".join(([values["placement"]] if placements else [])
                            + ([values["variant"]] if variants and "variant" not in besides
                               else [])
                            + [describe(name, values[name]) for name in further
                               if name not in besides])
        if variants and values["variant"] != first:
            ratio = vs_first_p50(runs, key, first) if metric == "latency" \
                else paired_figures(runs, key, first)[0]
            if ratio:
                found.append(Ratio(values["variant"], first, values["size"], where("variant"),
                                   ratio.ratio,
                                   ratio.ci_low, ratio.ci_high))
        if values["transport"] not in ("", BASE):
            ratio = vs_fifo_p50(runs, key) if metric == "latency" else vs_fifo(runs, key)
            if ratio:
                found.append(Ratio(values["transport"], BASE, values["size"], where("transport"),
                                   ratio.ratio,
                                   ratio.ci_low, ratio.ci_high))
    return found


def compare_ratios(result):
    """[Ratio] of compare's result: each later file's figure over A's in
    every cell both hold, with compare's verdict."""
    names = letters(len(result.files))
    further = further_dimensions(result.rows)
    found = []
    for row in result.rows:
        for name, change in zip(names[1:], row.changes):
            if change is not None:
                # Cells match state for state of the link: a row a state,
                # named where the link had two.
                cell = cell_text(row, further).split(" ", 1)[1:] + (
                    [STATE_NAMES[row.state]] if row.state in (FAST, SLOW) else [])
                found.append(Ratio(name, names[0], row.size, " ".join(cell),
                                   1 + change.change_pct / 100, change.ratio_low,
                                   change.ratio_high, verdict(change)))
    return found

