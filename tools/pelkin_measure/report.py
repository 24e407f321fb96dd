"""What a sweep prints: the TSV table, the bar chart on a terminal, the
warnings with their likely cause, and its messages."""

import errno
import os
import sys

from .cells import describe, varying
from .modes import modes_text
from .stats import MIN_RUNS_FOR_INTERVAL, Summary, slow_rounds, usual_rate
from .units import human_size

PROG = "pelkin-sweep"


# New columns go at the end, so that scripts reading by position keep working.
HEADER = ("size", "median_mib_s", "min_mib_s", "max_mib_s", "runs",
          "placement", "cpus", "ci_low_mib_s", "ci_high_mib_s",
          "user_s_per_gib", "sys_s_per_gib", "vcsw_per_mib", "ivcsw_per_mib",
          "variant", "peak_mib_s", "vs_first", "vs_first_ci_low", "vs_first_ci_high",
          "vs_first_p", "vs_reference", "vs_reference_ci_low", "vs_reference_ci_high",
          "reference_median_mib_s", "pipe_size", "pairs", "scaling", "modes",
          "transport", "vs_fifo", "vs_fifo_ci_low", "vs_fifo_ci_high")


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
        significant(cpu["vcsw_per_mib"]), significant(cpu["ivcsw_per_mib"]),
        cell["variant"] or "-", number(cell["peak"]),
        *paired_fields(cell["vs_first"], with_p=True),
        *paired_fields(cell["vs_reference"], with_p=False),
        number(cell["reference_median"]), str(cell["pipe_size"]), str(cell["pairs"]),
        number((cell.get("scaling") or {}).get("ratio"), 4),
        modes_text(Summary.from_json(cell).clusters),
        cell.get("transport") or "-", *paired_fields(cell.get("vs_fifo"), with_p=False)])


def paired_fields(summary, with_p):
    """A paired ratio's median and interval (and p-value), '-' where absent."""
    if summary is None:
        return ["-"] * (4 if with_p else 3)
    fields = [number(summary[key], 4) for key in ("ratio", "ci_low", "ci_high")]
    return fields + [f"{summary['p_value']:.4g}"] if with_p else fields


def cell_name(cell, cells=()):
    """How a warning names a cell: its size, placement and variant, and any
    other dimension that differs among the sweep's cells."""
    variant = f" {cell['variant']}" if cell.get("variant") else ""
    others = "".join(f" {describe(name, cell[name])}" for name in varying([cell, *cells]))
    return f"{human_size(cell['size'])} {cell['placement']}{variant}{others}"


def render_bars(bars, width):
    """One bar per (label, value), the largest spanning what the width allows.
    A label is a list of words, the size first: each word stands in a column
    of its own, so that sizes line up however long the words after them.

    The last column stays free: some terminals wrap a line that fills it.
    """
    if not bars:
        return []
    words = [label for label, _ in bars]
    widths = [max(len(label[column]) for label in words if column < len(label))
              for column in range(max(map(len, words)))]
    labels = [" ".join([label[0].rjust(widths[0])]
                       + [word.ljust(widths[column + 1])
                          for column, word in enumerate(label[1:])]).rstrip()
              for label in words]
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
        lines.append(f"{label:<{label_width}} {text:>{value_width}} "
                     f"{block * length}".rstrip())
    return lines


def cell_warnings(cell, cells=()):
    """What is wrong with a cell's figures, in words, or []; cells are the
    sweep's, whose usual rate of preemption a busy cell is set against."""
    name = cell_name(cell, cells)
    found = [f"{name}: {warning}" for warning in Summary.from_json(cell).warnings]
    if cell["flags"].get("busy"):
        usual = usual_rate(cell, cells)
        median = (f", the median of placement {cell['placement']} {usual:.0f}"
                  if usual is not None else "")
        found.append(f"{name}: {cell['ivcsw_per_s']:.0f} involuntary context switches a "
                     f"second{median}: other work is likely running on CPU "
                     f"{cell['cpus']}")
    return found


def cell_flags(cell):
    """A cell's flags; a latency cell has none saved, only too few runs to tell."""
    if "flags" in cell:
        return cell["flags"]
    return {"no_interval": cell["runs"] < MIN_RUNS_FOR_INTERVAL}


def remedy(warned, cells, runs, placements):
    """The likely cause of the warned cells' spread and what to do about it."""
    causes = []
    if any(placement.receiver is None for placement in placements):
        causes.append("the scheduler places the two ends differently from run "
                      "to run unless each is pinned: use a pinned --placement "
                      "(the default pins each end)")
    # A latency cell has no one median to set a round's runs against.
    spells = slow_rounds(runs, cells) if all("median" in cell for cell in cells) else []
    if spells:
        listed = ", ".join(f"{number} at {factor:.2f}x" for number, factor in spells)
        causes.append(f"the machine changed speed for whole rounds (round {listed} of "
                      "the cells' medians), as under other load or a busy host: "
                      "a quieter machine, or more rounds with --repeat so that such "
                      "spells weigh less")
    busy = [cell for cell in warned if cell_flags(cell).get("busy")]
    if busy:
        where = ", ".join(sorted({cell["cpus"] for cell in busy}))
        causes.append(f"other work preempted the ends on CPU {where}: find it with "
                      "top or ps -eo pid,psr,comm, or choose CPUs nothing else uses "
                      "with --placement")
    if any(cell_flags(cell).get("clusters") for cell in warned):
        causes.append("the runs fall into modes, regimes of the pipe and the host that "
                      "take turns: read each mode's median and share, or steady the "
                      "cell with longer runs (--time 1000) and a larger pipe "
                      "(--pipe-size 1M)")
    if any(cell_flags(cell)["no_interval"] for cell in warned):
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
    silence_standard_output()
    return 1


def silence_standard_output():
    """What is still buffered for standard output goes nowhere, quietly."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (AttributeError, OSError, ValueError):
        pass  # closed at start: there is nothing to flush


class OutputUnwritable(Exception):
    """Standard output cannot take what is written to it (a full disk,
    /dev/full, a closed descriptor). Not an OSError, so that no handler of
    the program's own files mistakes it for one of theirs."""

    def __init__(self, reason):
        super().__init__(reason)
        self.reason = reason


class StandardOutput:
    """sys.stdout, but a write or flush that fails raises OutputUnwritable.

    A reader that went away still raises BrokenPipeError, which has a
    quieter ending of its own (reader_gone). `stream` is None where Python
    found descriptor 1 closed at start.
    """

    def __init__(self, stream):
        self.stream = stream

    def guarded(self, operation, *arguments):
        if self.stream is None:
            raise OutputUnwritable(os.strerror(errno.EBADF))
        try:
            return operation(*arguments)
        except BrokenPipeError:
            raise
        except OSError as error:
            raise OutputUnwritable(error.strerror or str(error)) from None

    def write(self, text):
        return self.guarded(lambda: self.stream.write(text))

    def flush(self):
        return self.guarded(lambda: self.stream.flush())

    def isatty(self):
        return self.stream is not None and self.stream.isatty()

    def __getattr__(self, name):
        return getattr(self.stream, name)
