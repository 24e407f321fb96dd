"""The curve of saved sweeps as series, once for both pictures of it (plot's
gnuplot script and the report's SVG): a series per cell but for its size,
and per figure, each named by what sets it apart, its points the median of
every size with its interval."""

from ..machine.topology import saved_cpus_text
from ..model.cells import (PELKIN, counted_runs, describe, dimension_values, key_of,
                           measured_cells, value_order, varying_keys)
from ..stats.ranks import centre


def shared(values):
    """The one value all of them have, or None where they differ."""
    values = set(values)
    return values.pop() if len(values) == 1 else None


# What a plot draws of each cell: throughput, or a latency sweep's p50 and
# p99 (each the median across the runs, with its interval).
FIGURES = {"throughput": (None,), "latency": ("p50", "p99")}


Y_LABELS = {"throughput": "throughput (MiB/s)", "latency": "round trip (µs)"}


def series_version(document, values):
    """The version of the program that measured a series: pelkin's, or in
    a latency sweep pelkin-latency's; None where the file does not say."""
    settings = document.settings
    context = document.context
    variants = [entry for entry in settings.variants if isinstance(entry, dict)]
    variant = values.get("variant") or ""
    if settings.metric == "latency" and context.pelkin_latency_version \
            and (not variants or variants[0].get("label", "") == variant):
        # Recorded for the first variant's pelkin-latency.
        version = context.pelkin_latency_version
    else:
        version = {entry.get("label"): entry.get("version") for entry in variants}.get(
            variant) or context.pelkin_version
    return version if version and version != "unknown" else None


def series_title(document, name, values, further=(), version=True):
    """A series' own name: the sweep's, the variant, the placement with the
    CPUs it pinned, the further dimensions named (those that differ among
    the sweep's series), and (version) the version measured."""
    settings = document.settings
    variant = values.get("variant") or ""
    placement = values.get("placement")
    parts = [name] + ([variant] if variant else [])
    described = placement
    for entry in settings.placements:
        cpus = saved_cpus_text(entry)
        if cpus and entry.get("name") == placement:
            described += f" ({cpus})"
    parts.append(described)
    # A transport is named even where the sweep carried only one.
    named = [*further, *(["transport"] if values.get("transport")
                         and "transport" not in further else [])]
    parts += [describe(key, values[key]) for key in named]
    measured = series_version(document, values) if version else None
    if measured:
        parts.append(measured)
    return ", ".join(parts)


def placement_rank(values, placements):
    placement = values["placement"]
    return (placements.index(placement) if placement in placements else len(placements),
            value_order(values.values()))


def curve_series(document, name, metric, program=PELKIN, versions=True):
    """[(title, {dimension: value} but size, figure, points)] of one sweep:
    a series per cell but for its size, and per figure (p50 and p99 of a
    latency sweep), each point (size, median, interval low, high, runs);
    versions: the version measured in each title. A point without an
    interval (too few runs) has its median for low and high."""
    figures = {figure: measured_cells(document, program, figure or "p50")
               for figure in FIGURES[metric]}
    cells = figures[FIGURES[metric][0]]
    # The placements in the order the sweep was asked for, then any other
    # the runs hold.
    placements = [entry.get("name") for entry in document.settings.placements
                  if isinstance(entry, dict)]
    further = varying_keys([run.key() for run in counted_runs(document.runs)])
    groups = {}
    for key in cells:
        values = dimension_values(key)
        size = values.pop("size")
        groups.setdefault(tuple(values.items()), []).append(size)
    series = []
    for group in sorted(groups, key=lambda group: placement_rank(dict(group), placements)):
        for figure, figure_cells in figures.items():
            points = []
            for size in sorted(groups[group]):
                if size <= 0:
                    continue  # a log axis has no place for size 0
                values = figure_cells[key_of({**dict(group), "size": size})]
                median, low, high, _ = centre(values)
                if low is None:
                    low = high = median
                points.append((size, median, low, high, len(values)))
            if points:
                series.append((series_title(document, name, dict(group), further,
                                            versions), dict(group), figure, points))
    return series
