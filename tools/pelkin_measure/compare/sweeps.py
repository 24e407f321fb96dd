"""Saved sweeps compared cell by cell, each against the first."""

import statistics

from ..core.failure import MeasureError
from ..model.cells import dimension_values, key_of, value_order
from ..model.document import sweep_name, sweeps_metric
from ..stats.links import UNKNOWN, ran_text, with_pooled_states
from ..stats.ranks import geometric_mean, mann_whitney, ratio_interval, smallest_p
from ..stats.summary import in_fast_state, peak_statistics, summarize
from .cpu_cost import kernel_move
from .files import file_warnings, letters, settings_text
from .measured import file_cells
from .result import (ComparedFile, Change, Comparison, CostChange, Figure, Geomean, Judged, Row,
                     StateMove, Unmatched)
from .verdicts import unprobed_warnings
from .matching import cell_text, further_dimensions, placement_names, unpaired_variants


ALPHA = 0.05


# Below this the reference's own move is taken for the noise it shows in
# A/A pairs on a host with slow states (medians of paired ratios 1.03-1.08x).
STATE_CHANGE = 0.05


# ratio: the per-round ratios pelkin/reference, which cancel the host's
# state; peak: the fastest run; median: the middle run.
STATS = ("ratio", "peak", "median")


def default_stat(measured):
    """The ratio to the reference where every cell of every file has it,
    else the peak."""
    if all(cell.ratios for cells in measured for cell in cells.values()):
        return "ratio"
    return "peak"


def reference_warnings(measured):
    """Where some files ran the reference beside every run and others did
    not, which, and the statistic compared instead of the ratio to it."""
    names = letters(len(measured))
    without = [name for name, cells in zip(names, measured)
               if not all(cell.ratios for cell in cells.values())]
    if not without or len(without) == len(measured):
        return []
    ran = [name for name in names if name not in without]
    return [f"{' and '.join(without)} ran no reference beside every run, where "
            f"{' and '.join(ran)} did: comparing the peak (the fastest runs) rather than "
            "the per-round ratios to the reference, which cancel the machine's state"]


def sample(cell, stat):
    """What the figure is taken from: the per-round ratios to the
    reference, or the runs."""
    return cell.ratios if stat == "ratio" else cell.runs


def tested(values, stat, lower_better=False):
    """Which of the values a test of the figure compares: all of them for
    the median, those in the fast state for the peak."""
    if stat in ("median", "ratio"):
        return [True] * len(values)
    return in_fast_state(values, lower_better)


def figure(values, stat, lower_better=False):
    """The cell's figure by stat, and the runs a test of it compares."""
    chosen = [value for value, taken in zip(values, tested(values, stat, lower_better)) if taken]
    if stat in ("median", "ratio"):
        return statistics.median(values), chosen
    return peak_statistics(values, lower_better)[0], chosen


def cpu_move(cell, base, stat, change):
    """How the CPU time per GiB of the runs the test compared moved from
    base to cell (cpu_cost.kernel_move), or None where it cannot tell:
    the ratio to the reference has cancelled the machine's state already,
    and a latency sweep's runs are not timed per GiB."""
    if stat == "ratio" or change.lower_is_better:
        return None

    def costs(entry):
        return [cost for cost, taken in zip(entry.costs, tested(entry.runs, stat))
                if taken]
    return kernel_move(costs(cell), costs(base), change.change_pct < 0)


def judge(values, base, stat, alpha, lower_better=False, kind=Judged, **more):
    """The change of values from base by stat, with its test, as a `kind`
    (Judged, or a kind of it with `more` of its fields)."""
    ours, tested = figure(values, stat, lower_better)
    theirs, tested_base = figure(base, stat, lower_better)
    _, p, method = mann_whitney(tested, tested_base)
    if not theirs and ours:
        raise MeasureError("A's figure is 0 where a later file's is not: no change from 0 "
                           "can be told")
    # Both 0 at a size of 0, which moves nothing.
    change_pct = 100 * (ours / theirs - 1) if theirs else 0.0
    # The median's change with the interval of the tested runs' ratio; the
    # peak, a figure of the fast runs alone, has none of its own.
    interval = ratio_interval(tested, tested_base) if stat in ("median", "ratio") else None
    return kind(change_pct=change_pct, p=p, test=method,
                ratio_low=interval and interval[0], ratio_high=interval and interval[1],
                significant=p < alpha, tested=[len(tested_base), len(tested)],
                blind=smallest_p(len(tested), len(tested_base)) >= alpha,
                lower_is_better=lower_better, **more)


def cost_change(cell, base, alpha):
    """How the CPU seconds per GiB of a cell's runs, user and system together
    (exact where the split is sampled), moved from base: the change of their
    medians in percent, with the rank test of the two sets; None where
    either lacks them (a latency sweep's runs are not timed per GiB)."""
    ours, theirs = cell.cpu_totals(), base.cpu_totals()
    if not ours or not theirs or not statistics.median(theirs):
        return None
    _, p, _ = mann_whitney(ours, theirs)
    return CostChange(change_pct=100 * (statistics.median(ours) / statistics.median(theirs) - 1),
                      p=p, significant=p < alpha)


def state_change(cell, base, stat, alpha):
    """How far the reference moved between two sweeps, or None without one.

    The machine's state differed where the reference runs of the two moved
    significantly and by more than STATE_CHANGE: then a change of pelkin's
    figure says nothing about pelkin. All the reference runs are judged, by
    their median, whatever the figure compared: a sweep that spent most of
    its time in a slow state differs from one that did not even where a
    few fast runs make their peaks look alike."""
    if not cell.reference or not base.reference:
        return None
    moved = judge(cell.reference, base.reference, "median", alpha, kind=StateMove)
    moved.differed = moved.significant and abs(moved.change_pct) > 100 * STATE_CHANGE
    if cell.vs_reference and base.vs_reference:
        moved.vs_reference_change_pct = 100 * (cell.vs_reference.ratio
                                               / base.vs_reference.ratio - 1)
    return moved


def compare_sweeps(documents, paths, stat=None, alpha=ALPHA, ignore_state=False,
                   variants=None):
    """Every cell of every file, each against the first file's, by stat
    (None: default_stat). ignore_state: a change that the test calls is
    called where the machine's state seems to have differed, too.
    variants: for each file, the variant it stands for, or None for all."""
    variants = variants or [None] * len(documents)
    lower_better = sweeps_metric(documents, paths) == "latency"
    # The link's states of every file's runs, found over all their probes.
    documents = with_pooled_states(documents)
    measured = [file_cells(document, path, variant)
                for document, path, variant in zip(documents, paths, variants)]
    reference_said = reference_warnings(measured) if stat is None else []
    stat = stat or default_stat(measured)
    if stat == "ratio":
        for cells, path in zip(measured, paths):
            if not all(cell.ratios for cell in cells.values()):
                raise MeasureError(f"{path} has cells without reference runs: "
                                   "--stat ratio needs them in every cell")
    keys = []
    for cells in measured:
        keys += [key for key in cells if key not in keys]
    placements = []
    for cells in measured:
        placements += [dimension_values(key)["placement"] for key in cells
                       if dimension_values(key)["placement"] not in placements]
    keys.sort(key=lambda key: (placements.index(dimension_values(key)["placement"]),
                               value_order(key)))
    rows = []
    for key in keys:
        ends = dimension_values(key)["placement"]
        names = [name for cells in measured if key in cells for name in cells[key].names]
        row = Row(**(dimension_values(key) | {"placement": placement_names(names, ends)}),
                  cpus=ends, state=key[-1])
        base = measured[0].get(key)
        for index, cells in enumerate(measured):
            cell = cells.get(key)
            row.files.append(None if cell is None else summary(cell, stat, lower_better))
            if index == 0:
                continue
            if base is None or cell is None:
                row.changes.append(None)
                continue
            row.changes.append(judged(row, cell, base, stat, alpha, lower_better, ignore_state))
        rows.append(row)
    rows = link_not_comparable(rows, documents, paths, variants, stat, alpha, lower_better,
                               ignore_state)
    everywhere = [row for row in rows if all(row.files) and row.state is not None
                  and all(entry.value > 0 for entry in row.files)]
    geomean = None
    if everywhere:
        means = [geometric_mean([row.files[index].value for row in everywhere])
                 for index in range(len(documents))]
        geomean = Geomean(cells=len(everywhere), medians=means,
                          changes_pct=[100 * (mean / means[0] - 1) for mean in means[1:]])
    missing = [Unmatched(**row.values(), cpus=row.cpus, state=row.state,
                         held_by=[paths[i] for i, entry in enumerate(row.files) if entry])
               for row in rows if not all(row.files)]
    return Comparison(
        files=[ComparedFile(path=path, name=sweep_name(
                   document, path if variant is None else path.removesuffix(f":{variant}"))
               + (f":{variant}" if variant is not None else ""),
               variant=variant, settings=settings_text(document, variant),
               complete=document.complete)
               for document, path, variant in zip(documents, paths, variants)],
        alpha=alpha, stat=stat, rows=rows, geomean=geomean, ignore_state=ignore_state,
        # Whose kernel sampled the user/system split of its runs.
        split_sampled=[None if not document.context.has("cpu_time_split")
                       else document.context.cpu_time_split == "sampled"
                       for document in documents],
        metric="latency" if lower_better else "throughput", unmatched=missing,
        warnings=(file_warnings(documents, paths, variants) + reference_said
                  + unpaired_variants(documents, paths, variants)
                  + blind_warnings(rows, stat, alpha) + unprobed_warnings(rows)))


def judged(row, cell, base, stat, alpha, lower_better, ignore_state):
    """The change of a file's cell from A's, with the moves of the reference
    and of the CPU time beside it."""
    try:
        change = judge(sample(cell, stat), sample(base, stat), stat, alpha, lower_better,
                       kind=Change)
    except MeasureError as error:
        raise MeasureError(f"{cell_text(row)}: {error}") from None
    change.state = state_change(cell, base, stat, alpha)
    change.cpu = cpu_move(cell, base, stat, change)
    change.cpu_total = cost_change(cell, base, alpha)
    # A change the test would call is not one where the machine's state
    # differed (by the reference, or by a kernel's side that moved alone),
    # unless the ratios to the reference, which cancel the state, are
    # compared; no change claimed stays '~'.
    differed = bool(change.state and change.state.differed) or bool(
        change.cpu and change.cpu.kernel_only)
    change.comparable = ignore_state or stat == "ratio" or not (
        change.significant and differed)
    return change


def link_not_comparable(rows, documents, paths, variants, stat, alpha, lower_better,
                        ignore_state=False):
    """The rows, where a later file and A hold a cell but never in a common
    state of the link, with that cell's rows of one state each replaced by
    one row of all its runs, whose change is not comparable: A ran all
    fast, B all slow, and no figure of one says anything of the other.
    Where one of the two was not probed at all (a pelkin without
    pelkin-probe beside it), what the link did is not known rather than
    known to differ: the two are judged as two unprobed files are, all
    their runs, the change marked "unprobed" so that it is said."""
    whole = [file_cells(document, path, variant, by_state=False)
             for document, path, variant in zip(documents, paths, variants)]
    groups = {}
    for row in rows:
        groups.setdefault(row_cell(row), []).append(row)
    result = []
    for cell, group in groups.items():
        found = [whole_cells.get(cell) for whole_cells in whole]
        apart = [index for index in range(1, len(documents))
                 if found[0] and found[index] and not any(
                     row.files[0] and row.files[index] for row in group)]
        if not apart:
            result += group
            continue
        unprobed = [index for index in apart
                    if {UNKNOWN} in (found[0].states, found[index].states)]
        row = Row(**group[0].values(), cpus=group[0].cpus,
                  state=UNKNOWN if unprobed == apart else None,
                  files=[None if entry is None else summary(entry, stat, lower_better)
                         for entry in found])
        names = letters(len(documents))
        for index in range(1, len(documents)):
            if index not in apart:
                row.changes.append(None)
                continue
            if index in unprobed:
                change = judged(row, found[index], found[0], stat, alpha, lower_better,
                                ignore_state)
                change.unprobed = [name for name, at in ((names[0], 0), (names[index], index))
                                   if found[at].states == {UNKNOWN}]
                row.changes.append(change)
                continue
            # How far apart the two are, for the record: all their runs.
            row.changes.append(judge(
                found[index].runs, found[0].runs, "median", alpha, lower_better, kind=Change,
                comparable=False, link={names[0]: ran_text(found[0].states),
                                        names[index]: ran_text(found[index].states)}))
        result.append(row)
        # The rows of a state that A shares with another file stay.
        result += [row for row in group if row.files[0]
                   and sum(entry is not None for entry in row.files) > 1]
    return result


def row_cell(row):
    """A row's cell, whatever the state of the link it compared."""
    return (*key_of(row.values() | {"placement": row.cpus}), None)


def blind_warnings(rows, stat, alpha):
    """A warning for every file with cells whose tested runs are too few for
    any change to reach p < alpha: there '~' says nothing."""
    found = []
    further = further_dimensions(rows)
    for index, name in enumerate(letters(len(rows[0].files) if rows else 0)[1:]):
        blind = [(row, row.changes[index]) for row in rows
                 if row.changes[index] and row.changes[index].blind]
        if not blind:
            continue
        cells = ", ".join(cell_text(row, further) for row, _ in blind)
        fewest = min(blind, key=lambda item: sum(item[1].tested))[1].tested
        more = "more rounds" + (", or --stat median, which tests every run"
                                if stat == "peak" else "")
        found.append(f"{name}: in {cells} too few runs were tested for any change to reach "
                     f"p < {alpha:g} (as few as {fewest[0]}+{fewest[1]}), so '~' there says "
                     f"nothing: {more}")
    return found


def summary(cell, stat, lower_better=False):
    """What compare shows of one file's cell."""
    values = cell.runs
    tested = sample(cell, stat)
    peak, fast_runs = peak_statistics(values, lower_better)
    vs_reference = cell.vs_reference
    totals = cell.cpu_totals()
    interval = summarize(tested)
    return Figure(value=figure(tested, stat, lower_better)[0],
                  cpu_s_per_gib=statistics.median(totals) if totals else None,
                  median=statistics.median(values),
                  peak=peak, fast_runs=fast_runs, runs=len(tested),
                  spread_pct=interval.spread_pct, tested_median=interval.median,
                  ci_low=None if interval.no_interval else interval.ci_low,
                  ci_high=None if interval.no_interval else interval.ci_high,
                  reference=figure(cell.reference, stat)[0] if cell.reference else None,
                  vs_reference=vs_reference.ratio if vs_reference else None)
