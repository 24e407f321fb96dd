"""A file's cells as compare measures them: each one's runs, keyed by
where its ends ran and the state of the link they met, with the
reference's runs beside them and the ratios to those."""

from dataclasses import dataclass, field
from typing import Dict, List, Optional, Set

from ..model.cells import REFERENCE, counted_runs
from ..model.figures import PairedRatio
from ..stats.links import CHANGED
from ..stats.paired import pair_by_round, paired_ratio
from .cpu_cost import run_costs
from .matching import cell_key, choose_variant, placements_by_name, variants_of


@dataclass(eq=False, repr=False)
class MeasuredCell:
    """One file's runs of a cell: their figures in the order run and by
    round, the reference's MiB/s beside them (likewise), each run's CPU
    cost (cpu_cost.RunCost, None where unknown), the placements' names and
    the link's states its runs met, and the per-round ratios to the
    reference with their PairedRatio."""
    runs: List[float] = field(default_factory=list)
    rounds: Dict[int, float] = field(default_factory=dict)
    reference: List[float] = field(default_factory=list)
    reference_rounds: Dict[int, float] = field(default_factory=dict)
    costs: list = field(default_factory=list)
    names: List[str] = field(default_factory=list)
    states: Set[str] = field(default_factory=set)
    ratios: List[float] = field(default_factory=list)
    vs_reference: Optional[PairedRatio] = None

    def cpu_totals(self):
        """The CPU seconds per GiB of the runs that have them, user and
        system together."""
        return [cost.user + cost.kernel for cost in self.costs if cost is not None]


def file_cells(document, path, variant=None, by_state=True):
    """{cell key: MeasuredCell}, keyed by matching.cell_key: by the CPUs the ends ran on, and then by the
    state of the link each run met (its "state"), so that cells match state
    for state; runs across a change of the link are left out. Without
    by_state, a cell holds every run whatever its state.

    The variant is left out of the key where the file holds one pelkin
    only, or where one of its variants is asked for: separate sweeps of two
    builds compare cell by cell whatever each called its pelkin.
    """
    runs = choose_variant(counted_runs(document.runs), path, variant)
    references = [run for run in counted_runs(document.runs, REFERENCE)
                  if variant is None or run.cell.variant == variant]
    single = variant is not None or len(variants_of(runs)) <= 1
    placements = placements_by_name(document)
    if by_state:
        runs = [run for run in runs if run.state != CHANGED]
        references = [run for run in references if run.state != CHANGED]

    def key(run):
        state = run.met() if by_state else None
        return (*cell_key(run, placements, single), state)

    cells = {}
    for run in runs:
        cell = cells.setdefault(key(run), MeasuredCell())
        cell.names.append(run.cell.placement)
        cell.states.add(run.met())
        cell.runs.append(run.figure())
        cell.costs.append(run_costs(run, run.figure()))
        cell.rounds[run.round] = run.figure()
    for run in references:
        cell = cells.get(key(run))
        if cell is not None:
            cell.reference.append(float(run.mib_s))
            cell.reference_rounds[run.round] = float(run.mib_s)
    for cell in cells.values():
        pairs = pair_by_round(cell.rounds, cell.reference_rounds)
        cell.vs_reference = paired_ratio(pairs)
        cell.ratios = [a / b for a, b in pairs if a > 0 and b > 0]
    return cells
