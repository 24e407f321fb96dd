"""The report's charts of saved sweeps: the curve across sizes, every run of
each cell by round, the machine's drift over the sweep's time, and the
histogram of a pelkin-latency file."""

import statistics

from ..core.sizes import human_size
from ..machine.topology import Placement
from ..model.cells import (PELKIN, REFERENCE, counted_runs, describe, dimension_values,
                           varying_keys, with_variant)
from .series import (FIGURES as FIGURES_OF, Y_LABELS, curve_series, placement_rank, series_title,
                     series_version, shared)
from ..stats.links import CHANGED, FAST, SLOW, STATE_WORDS, UNKNOWN
from . import svg


UNITS = {"throughput": "MiB/s", "latency": "µs"}


def figure_text(value, metric):
    return f"{value:.2f} {UNITS[metric]}" if metric == "throughput" else f"{value:.3f} µs"


def cpus_text(run):
    """Where a run's ends ran, as the sweep's table says it ('2:3', '0-1 shared')."""
    if run.sender_cpus is None:
        return "CPUs: the scheduler's choice"
    return "CPUs " + Placement(None, run.sender_cpus, run.receiver_cpus).cpus_text()


class Palette:
    """One colour per series key (file, variant, program, and the rest of
    the cell where a file has several series of one variant), the same in
    every chart."""

    def __init__(self):
        self.colours = {}

    def __call__(self, *key):
        if key not in self.colours:
            self.colours[key] = svg.colour(len(self.colours))
        return self.colours[key]

    def notes(self):
        """What a reader should know of the colours given: past the hues,
        series that differ by their shade alone."""
        if len(self.colours) <= len(svg.COLOURS):
            return []
        return [f"{len(self.colours)} series: past the {len(svg.COLOURS)}th, the charts draw "
                "the same hues in darker and lighter shades; a point's hover text names its "
                "series."]

    def known(self, *keys):
        """The colour of the first of keys that has one, else a new one for the last."""
        return next((self.colours[key] for key in keys if key in self.colours), None) \
            or self(*keys[-1])


def size_axis(documents):
    capacity = shared(document.context.default_pipe_capacity
                      for document in documents)
    extra = [(capacity, f"pipe capacity {human_size(capacity)}")] if capacity else []
    return svg.Axis("message size (bytes)", log=True, ticks=svg.size_ticks, extra=extra)


def curve_parts(documents, names, metric, palette):
    """[(the series' dimensions but size, svg.Series)]: the median against
    size with the interval, for every series of every file, and the
    reference's beside each file's in its colour, dashed."""
    series = []
    programs = [PELKIN] + ([REFERENCE] if metric == "throughput" else [])
    found_of = {(index, program): curve_series(document, name, metric, program,
                                               versions=False)
                for index, (document, name) in enumerate(zip(documents, names))
                for program in programs}
    # The version in the legend only where the series differ in it, as plot's.
    version = shared(series_version(documents[index], values)
                     for (index, _), found in found_of.items() for _, values, _, _ in found)
    for index, document in enumerate(documents):
        for program in programs:
            found = found_of[index, program]
            variants = [values.get("variant") for _, values, _, _ in found]
            for title, values, figure, points in found:
                own = series_version(document, values)
                if own and not version:
                    title = f"{title}, {own}"
                # The colour of the runs' charts where one series stands for
                # the variant; one of its own where the variant has several.
                # A series and its reference share it, the reference dashed.
                key = (index, values.get("variant")) + (
                    (tuple(values.items()),) if variants.count(values.get("variant")) > len(
                        FIGURES_OF[metric]) else ()) + ((figure,) if figure == "p99" else ())
                if program == REFERENCE:
                    title = f"{title} — reference"
                if figure:
                    title = f"{title}, {figure}"
                series.append((values, svg.Series(
                    title, [svg.Point(size, median, low, high, curve_hover(
                        title, size, median, low, high, runs, metric))
                        for size, median, low, high, runs in points],
                    palette(*key), dashed=program == REFERENCE or figure == "p99")))
    return series


def curve(documents, names, metric, palette):
    """The curve of every series across sizes, on log axes."""
    series = [one for _, one in curve_parts(documents, names, metric, palette)]
    if not series:
        return None
    return svg.chart(series, size_axis(documents), svg.Axis(Y_LABELS[metric], log=True),
                     "the curve", dodge=True, **svg.FULL), series


def one_size(documents):
    """Whether the files measured one message size alone: then the series
    are bars side by side, not curves of one point each."""
    return len({run.cell.size for document in documents
                for run in counted_runs(document.runs)}) == 1


def bars(documents, names, metric, palette):
    """The series of a sweep of one size as grouped bars: a group a cell
    (its transport, variant, placement, as they differ), in it each file's
    bar and its reference's beside it in the same colour."""
    groups = {}
    for values, one in curve_parts(documents, names, metric, palette):
        groups.setdefault(tuple(values.items()), []).append(one)
    if not groups:
        return None
    differ = [name for name in dict(next(iter(groups)))
              if len({dict(group)[name] for group in groups}) > 1] or ["placement"]
    labelled = [(" ".join(describe(name, dict(group)[name]) for name in differ), members)
                for group, members in groups.items()]
    size = human_size(next(run.cell.size for run in counted_runs(documents[0].runs)))
    y_axis = svg.Axis(f"{Y_LABELS[metric]} at {size}")
    return svg.bar_chart(labelled, y_axis, "the bars"), [
        one for _, members in labelled for one in members]


def curve_hover(title, size, median, low, high, runs, metric):
    interval = f", 95% interval {low:.2f}–{high:.2f}" if runs >= 6 else ", no interval"
    return (f"{title}: {human_size(size)}: median {figure_text(median, metric)}"
            f"{interval}, {runs} runs")


def cell_groups(documents):
    """[(cell key without its variant, {(file index, variant, program): runs})]
    for the per-cell charts: the placements in the order the sweeps asked
    for them, then by size."""
    groups, placements = {}, []
    for index, document in enumerate(documents):
        placements += [entry.get("name") for entry in
                       document.settings.placements]
        for run in document.runs:
            key = with_variant(run.key(), "")
            entry = groups.setdefault(key, {})
            entry.setdefault((index, run.cell.variant, run.program), []).append(run)
    return sorted(groups.items(), key=lambda item: placement_rank(
        dimension_values(item[0]), placements))


def cell_title(key, further):
    """A cell's size and placement, and the further dimensions that vary."""
    values = dimension_values(key)
    return " ".join([human_size(values["size"]), values["placement"]]
                    + [describe(name, values[name]) for name in further])


def run_charts(documents, names, metric, palette):
    """A small chart per cell: each run by round (the warm-up at round 0, not
    filled), pelkin's runs and the reference's beside them."""
    charts = []
    further = varying_keys([run.key() for document in documents for run in document.runs])
    for key, runs_of in cell_groups(documents):
        series = []
        # Each file's pelkin runs before its reference's.
        for (index, variant, program), runs in sorted(
                runs_of.items(), key=lambda item: (item[0][0], item[0][2] == REFERENCE)):
            values = dimension_values(runs[0].key())
            del values["size"]
            own = (index, variant, tuple(values.items()))
            # Named as the curve names it where the curve gave it a colour
            # of its own (a transport of several, say), so that the legend
            # has an entry for each colour the charts draw.
            name = series_title(documents[index], names[index], values, further, False) \
                if own in palette.colours else \
                " ".join(part for part in (names[index], variant) if part)
            title = f"{name} — reference" if program == REFERENCE else name
            points = []
            for run in sorted(runs, key=lambda run: run.round or 0):
                value = run.figure()
                if value <= 0:
                    continue
                which = "warm-up, not counted" if run.warmup else f"round {run.round}"
                points.append(svg.Point(run.round or 0, value, hover=(
                    f"{title}: {human_size(run.cell.size)}, {which}: "
                    f"{figure_text(value, metric)}, {cpus_text(run)}{state_text(run)}"),
                    hollow=run.warmup))
            if points:
                # The curve's colour of the series the cell belongs to.
                series.append(svg.Series(title, points, palette.known(own, (index, variant)),
                                         dashed=program == REFERENCE))
        if series:
            title = cell_title(key, further)
            charts.append((title, series, svg.chart(
                series, svg.Axis("round", low=0, ticks=svg.round_ticks), svg.Axis(UNITS[metric], log=True),
                title, width=380, height=220)))
    return charts


def state_text(run):
    """The state of the link a run met, as its hover says it, or ''."""
    state = run.state
    return "" if state in (None, UNKNOWN) else f", {STATE_WORDS[state]} link" \
        if state in (FAST, SLOW) else f", {STATE_WORDS[state]}"


class Timeline:
    """Where the drift and the probe's chart place each run of the files:
    the time into its sweep when it started, in seconds (minutes where the
    longest sweep took two or more), by the runs' wall times; where a
    file's runs do not carry them, every file's runs in the order they ran,
    the axis saying which lacked them, rather than every run at 0 s."""

    def __init__(self, documents, names):
        untimed = [name for document, name in zip(documents, names)
                   if any(run.wall_s is None for run in document.runs)]
        longest = max((sum(run.wall_s or 0.0 for run in document.runs)
                       for document in documents), default=0.0)
        self.timed = not untimed
        self.scale, self.unit = (60, "min") if longest >= 120 else (1, "s")
        self.axis = svg.Axis(
            f"{'minutes' if self.unit == 'min' else 'seconds'} into the sweep", low=0) \
            if self.timed else svg.Axis(
                f"runs in the order they ran ({', '.join(untimed)}: no run times)",
                low=0, ticks=svg.round_ticks)

    def places(self, document):
        """{id(run): where it sits on the axis}."""
        found, total = {}, 0.0
        for number, run in enumerate(document.runs, 1):
            found[id(run)] = total / self.scale if self.timed else float(number)
            total += run.wall_s or 0.0
        return found

    def text(self, place):
        """A place on the axis as a hover says it."""
        return f"{place:.2f} {self.unit}" if self.timed else f"run {place:.0f}"


def state_colour(palette, index, state):
    """A file's colour for its runs in one state of the link: the same in
    the drift and in the probe's chart, so that a state reads alike in both."""
    return palette(index, state, "link")


def probe_strip(documents, names, palette):
    """The probe of the link right before each run, over the time of the
    sweep, a series per file and state: the link's flips, as the runs met
    them. None where no run was probed."""
    series = []
    timeline = Timeline(documents, names)
    for index, (document, name) in enumerate(zip(documents, names)):
        at = timeline.places(document)
        by_state = {}
        for run in document.runs:
            for figure in run.probe_before_mib_s or []:
                by_state.setdefault(run.state or UNKNOWN, []).append(svg.Point(
                    at[id(run)], figure, hover=(
                        f"{name}: before {run.program} {human_size(run.cell.size)} "
                        f"{run.cell.placement}, round {run.round}, "
                        f"{timeline.text(at[id(run)])}: {figure:,.0f} MiB/s{state_text(run)}")))
        for state, points in by_state.items():
            series.append(svg.Series(f"{name} — probes, {STATE_WORDS[state]}", points,
                                     state_colour(palette, index, state), line=False,
                                     hollow=state == CHANGED))
    if not series:
        return None
    return svg.chart(series, timeline.axis, svg.Axis("probe MiB/s", log=True),
                     "the link's probe", **svg.FULL), series


def drift(documents, names, palette):
    """Each reference run (or, without one, each pelkin run) against the
    median of its cell, over the time of the sweep, with each round's
    median as a line: a slow state of the machine shows across all sizes."""
    series = []
    timeline = Timeline(documents, names)
    for index, (document, name) in enumerate(zip(documents, names)):
        program = REFERENCE if any(run.program == REFERENCE for run in document.runs) \
            else PELKIN
        medians, rounds = {}, {}
        counted = [run for run in counted_runs(document.runs, program)
                   if run.figure() > 0]
        # Each run against the median of its cell in the same state of the
        # link, so that each state's drift shows apart from the flips.
        for run in counted:
            medians.setdefault((run.key(), run.state), []).append(run.figure())
        medians = {key: statistics.median(values) for key, values in medians.items()}
        at = timeline.places(document)
        by_state = {}
        for run in counted:
            ratio = run.figure() / medians[run.key(), run.state]
            rounds.setdefault(run.round, []).append((at[id(run)], ratio))
            by_state.setdefault(run.state or UNKNOWN, []).append(svg.Point(
                at[id(run)], ratio, hover=(
                    f"{name} {program}: {human_size(run.cell.size)} "
                    f"{run.cell.placement}, "
                    f"round {run.round}, {timeline.text(at[id(run)])}: {ratio:.3f}x its "
                    f"cell's median{state_text(run)}")))
        if not by_state:
            continue
        colour = palette(index, first_variant(document))
        for state, found in by_state.items():
            title = f"{name} — {program} runs" + (
                "" if set(by_state) == {UNKNOWN} else f", {STATE_WORDS[state]}")
            series.append(svg.Series(title, found, colour if len(by_state) == 1 else state_colour(
                palette, index, state), line=False, hollow=state == CHANGED))
        line = []
        for number, values in sorted(rounds.items(), key=lambda item: item[0] or 0):
            middle = statistics.median(ratio for _, ratio in values)
            line.append(svg.Point(statistics.median(at for at, _ in values), middle,
                                  hover=f"{name}: round {number}: median {middle:.3f}x"))
        series.append(svg.Series(f"{name} — round medians", line, colour))
    if not series:
        return None
    return svg.chart(series, timeline.axis, svg.Axis("run / median of its cell", log=True),
                     "drift", **svg.FULL), series


def first_variant(document):
    """The sweep's first variant, which the others are set against and
    whose colour stands for the file's runs in the drift."""
    variants = document.settings.variants
    if variants:
        return variants[0].get("label") or ""
    return next((run.cell.variant for run in document.runs), "")


def histogram(document, name, palette):
    """A pelkin-latency file's buckets: round trips against time, log axes."""
    points = [svg.Point((bucket.low_ns + bucket.high_ns) / 2000, bucket.count,
                        hover=f"{bucket.low_ns / 1000:.3f}–{bucket.high_ns / 1000:.3f} µs: "
                              f"{bucket.count} round trips")
              for bucket in document.buckets if bucket.count > 0]
    series = [svg.Series(name, points, palette(name))]
    return svg.chart(series, svg.Axis("round trip (µs)", log=True),
                     svg.Axis("round trips in the bucket", log=True), "histogram",
                     **svg.FULL), series
