"""The check of each value read from a sweep's file: of the kind wanted,
finite and within bounds, or Invalid saying which key is wrong and how
(document.py reads a whole document with them)."""

import json
import math

from .reading import MAX_NUMBER, out_of_range


NUMBER = (int, float)


class Invalid(ValueError):
    """Where in a document a value is wrong, and how."""


def need(entry, key, kinds, what, optional=False):
    """entry[key] if it is of one of kinds; Invalid otherwise."""
    value = entry.get(key)
    if value is None:
        if optional:
            return None
        raise Invalid(f"no \"{key}\"")
    # True is an int to Python, but never a number in a document.
    if isinstance(value, bool) and bool not in kinds or not isinstance(value, kinds):
        raise Invalid(f"\"{key}\" is {json.dumps(value)}, not {what}")
    if isinstance(value, float) and not math.isfinite(value):
        raise Invalid(f"\"{key}\" is not a finite number")
    if isinstance(value, NUMBER) and not -MAX_NUMBER <= value <= MAX_NUMBER:
        raise Invalid(f"\"{key}\" is a number too large")
    return value


def warmup_runs(entry):
    """settings.warmup: the warm-up runs of each cell; a file of a sweep
    before there could be several says true or false, one or none."""
    value = need(entry, "warmup", (bool, int), "a number of warm-up runs", optional=True)
    if value is not None and value < 0:
        raise Invalid(f"\"warmup\" is {value}, not a number of warm-up runs")
    return value if value is None else int(value)


def label(entry, key, what, optional=False):
    """need() of a text that tables show as a field or a line: kept as it
    is, whatever it holds (a host's name may hold a tab), and shown escaped
    (core.display)."""
    return need(entry, key, (str,), what, optional)


def cpu_list(entry, key):
    cpus = need(entry, key, (list,), "a list of CPU numbers", optional=True)
    if cpus is not None and not all(isinstance(cpu, int) and not isinstance(cpu, bool)
                                    and 0 <= cpu <= MAX_NUMBER for cpu in cpus):
        raise Invalid(f"\"{key}\" is {json.dumps(cpus)}, not a list of CPU numbers")
    return cpus


def each(entries, read, where):
    """read() of every entry of a list, an error naming the one at fault."""
    found = []
    for index, entry in enumerate(entries):
        if not isinstance(entry, dict):
            raise Invalid(f"{where}[{index}] is not an object")
        try:
            found.append(read(entry))
        except Invalid as error:
            raise Invalid(f"{where}[{index}]: {error}") from None
    return found


def pair_figures(entry, pairs, key="pair_mib_s"):
    """A run's figure for each of its pairs, one per pair, or None."""
    figures = need(entry, key, (list,), "a list of MiB/s", optional=True)
    if figures is None:
        return None
    if len(figures) != pairs or not all(isinstance(value, NUMBER) and not isinstance(
            value, bool) and not out_of_range(value) for value in figures):
        raise Invalid(f"\"{key}\" is {json.dumps(figures)}, not {pairs} MiB/s")
    return [float(value) for value in figures]


def probe_figures(entry, key, pairs):
    """A probe's figure for each of a run's pairs, or None; each above 0,
    since a probe that moved nothing fails rather than reports."""
    figures = pair_figures(entry, pairs, key)
    if figures is not None and not all(value > 0 for value in figures):
        raise Invalid(f"\"{key}\" is {json.dumps(entry[key])}, not {pairs} MiB/s above 0")
    return figures


def pair_cpus(entry):
    cpus = need(entry, "pair_cpus", (list,), "a list of CPU pairs", optional=True)
    if cpus is not None and not all(isinstance(pair, str) for pair in cpus):
        raise Invalid(f"\"pair_cpus\" is {json.dumps(cpus)}, not a list of CPU pairs")
    return cpus
