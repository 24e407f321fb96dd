"""What a sweep prints: the TSV table, the bar chart on a terminal, the
warnings with their likely cause, and its messages."""

import os
import sys

from .stats import MIN_RUNS_FOR_INTERVAL, WIDE, slow_rounds
from .units import human_size

PROG = "pelkin-sweep"


HEADER = ("size", "median_mib_s", "min_mib_s", "max_mib_s", "runs",
          "placement", "cpus", "ci_low_mib_s", "ci_high_mib_s",
          "user_s_per_gib", "sys_s_per_gib", "vcsw_per_mib", "ivcsw_per_mib")


def number(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def significant(value):
    return "-" if value is None else f"{value:.4g}"


def format_row(cell):
    cpu = cell["cpu"]
    return "\t".join([
        str(cell["size"]), number(cell["median"]), number(cell["min"]),
        number(cell["max"]), str(cell["runs"]), cell["placement"], cell["cpus"],
        number(cell["ci_low"]), number(cell["ci_high"]),
        significant(cpu["user_s_per_gib"]), significant(cpu["sys_s_per_gib"]),
        significant(cpu["vcsw_per_mib"]), significant(cpu["ivcsw_per_mib"])])


def render_bars(bars, width):
    """One bar per (label, value), the largest spanning what the width allows.

    The last column stays free: some terminals wrap a line that fills it.
    """
    if not bars:
        return []
    labels = [label for label, _ in bars]
    values = [f"{value:.1f}" for _, value in bars]
    label_width = max(map(len, labels))
    value_width = max(map(len, values))
    room = max(1, width - label_width - value_width - 3)
    top = max(value for _, value in bars)
    block = "█"
    try:
        block.encode(sys.stdout.encoding or "ascii")
    except (UnicodeEncodeError, LookupError):
        block = "#"
    lines = []
    for label, text, (_, value) in zip(labels, values, bars):
        length = round(room * value / top) if top > 0 else 0
        lines.append(f"{label:>{label_width}} {text:>{value_width}} "
                     f"{block * length}".rstrip())
    return lines


def cell_warnings(cell):
    """What is wrong with a cell's figures, in words, or []."""
    name = f"{human_size(cell['size'])} {cell['placement']}"
    found = []
    if cell["flags"]["no_interval"]:
        runs = f"{cell['runs']} run gives" if cell["runs"] == 1 else f"{cell['runs']} runs give"
        found.append(f"{name}: {runs} no 95% interval "
                     f"(it needs at least {MIN_RUNS_FOR_INTERVAL})")
    if cell["flags"]["wide_interval"]:
        median = cell["median"]
        found.append(f"{name}: the 95% interval {cell['ci_low']:.1f}-"
                     f"{cell['ci_high']:.1f} MiB/s reaches "
                     f"{100 * (cell['ci_low'] / median - 1):+.0f}%/"
                     f"{100 * (cell['ci_high'] / median - 1):+.0f}% of the median "
                     f"{median:.1f}, beyond ±{100 * WIDE:.0f}%")
    if cell["flags"]["clusters"]:
        groups = ", ".join(f"{group['runs']} runs at {group['min']:.0f}-"
                           f"{group['max']:.0f}" for group in cell["clusters"])
        found.append(f"{name}: the runs fall into clusters ({groups} MiB/s)")
    return found


def remedy(warned, cells, runs, placements, load):
    """The likely cause of the warned cells' spread and what to do about it."""
    causes = []
    if any(placement.receiver is None for placement in placements):
        causes.append("the scheduler places the two ends differently from run "
                      "to run unless each is pinned: use a pinned --placement "
                      "(the default pins each end)")
    spells = slow_rounds(runs, cells)
    if spells:
        listed = ", ".join(f"{number} at {factor:.2f}x" for number, factor in spells)
        causes.append(f"the machine changed speed for whole rounds (round {listed} of "
                      "the cells' medians), as under other load or a busy host: "
                      "a quieter machine, or more rounds with --repeat so that such "
                      "spells weigh less")
    if load and load[0] > 1:
        causes.append(f"other work on the machine (load average {load[0]:.2f}): "
                      "measure on a quieter machine or on CPUs nothing else uses")
    if any(cell["flags"]["no_interval"] for cell in warned):
        causes.append("too few runs for an interval: more rounds with --repeat")
    if not causes:
        causes.append("a noisy machine: more rounds with --repeat, "
                      "or a quieter machine")
    return "likely cause: " + "; ".join(causes)


def report_error(message, errors=None):
    if errors is None:
        print(f"{PROG}: {message}", file=sys.stderr)
    elif errors.strip():
        print(f"{PROG}: {message}; its standard error:", file=sys.stderr)
        sys.stderr.write(errors if errors.endswith("\n") else errors + "\n")
    else:
        print(f"{PROG}: {message}; its standard error was empty", file=sys.stderr)


def print_line(line="", stream=None):
    print(line, file=stream or sys.stdout, flush=True)


def reader_gone():
    """The reader of standard output went away (say, '| head'): nothing more
    to tell it, and Python must not complain on exit either."""
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return 1
