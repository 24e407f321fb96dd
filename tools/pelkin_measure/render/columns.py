"""The columns of a sweep's cells, one list for each metric, that every
table of cells renders: the terminal's aligned text and Markdown, the TSV
and CSV, and the report's table of cells. A column says for each rendering
that shows it its heading and how it shows a cell (model/cell_records), so
that adding a column is one more entry here.

The lists run in the order a person reads the terminal's table and the
report's. The TSV's fields are a contract, read by position by scripts:
each is given its place there, and a new one takes the next place, at the
end. The dimensions a terminal or the report shows only where they differ
among the cells are theirs (render/sweep_table, html/report); the TSV
holds them all as fields, here."""

from typing import Callable, NamedTuple, Optional, Tuple

from ..stats.links import FAST, SLOW, modes_follow_link
from ..stats.modes import modes_text
from ..stats.summary import Summary
from .table import interval_text, number


def always(cells):
    return True


class View(NamedTuple):
    """How one rendering shows a column: its heading, a cell's text, and
    whether it shows among these cells."""
    title: str
    text: Callable
    shows: Callable = always


class CellColumn(NamedTuple):
    """One column of a sweep's cells in each rendering that shows it: on a
    terminal (and in Markdown), as the TSV's fields (and CSV's), each
    (place from 1, name, a cell's text), and in the report (compact: also in
    its table at the page's width). figures: aligned right wherever it shows."""
    terminal: Optional[View] = None
    tsv: Tuple[Tuple[int, str, Callable], ...] = ()
    report: Optional[View] = None
    compact: bool = False
    figures: bool = False


def significant(value):
    return "-" if value is None else f"{value:.4g}"


def figure_text(value):
    return "-" if value is None else f"{value:.3g}"


def or_dash(value):
    return value or "-"


def field(place, name, show=str):
    """The TSV's field of the cell's attribute `name`, shown by `show`."""
    return (place, name, lambda cell: show(getattr(cell, name)))


def ratio_text(summary):
    """A paired ratio with its interval where it has one, or '-'."""
    if summary is None:
        return "-"
    if not summary.has("ci_low") or summary.ci_low is None:
        return f"{summary.ratio:.3f}"
    return f"{summary.ratio:.3f} [{summary.ci_low:.3f}-{summary.ci_high:.3f}]"


def report_interval(low, high, digits=2):
    """An interval as the report writes it, its ends to more digits."""
    return "-" if low is None else f"{low:.{digits}f}–{high:.{digits}f}"


def report_ratio(summary, p=False):
    """A paired ratio as the report writes it: four digits, its pairs, and
    with p its p-value."""
    if summary is None:
        return "-"
    text = f"{summary.ratio:.4f} [{report_interval(summary.ci_low, summary.ci_high, 4)}] " \
           f"({summary.pairs} pairs)"
    return text + (f" p={summary.p_value:.3g}" if p else "")


def paired_fields(place, key, with_p, figure_name=""):
    """The paired ratio under the cell's attribute `key`: its median (named
    with the figure it pairs, where not the cell's one) and interval (and
    p-value) as the TSV's fields from place on, each named after key, '-'
    where the cell has none."""
    def part(name, digits=4):
        def text(cell):
            summary = getattr(cell, key)
            if summary is None:
                return "-"
            value = getattr(summary, name)
            return f"{value:.4g}" if name == "p_value" else number(value, digits)
        return text
    fields = [(place, f"{key}{figure_name}", part("ratio")),
              (place + 1, f"{key}_ci_low", part("ci_low")),
              (place + 2, f"{key}_ci_high", part("ci_high"))]
    if with_p:
        fields.append((place + 3, f"{key}_p", part("p_value")))
    return tuple(fields)


def has(key):
    """Whether some cell holds a value of key, or lost it for want of a
    common state of the link."""
    return lambda cells: any(getattr(cell, key, None)
                             or key in (getattr(cell, "no_common_state", None) or ())
                             for cell in cells)


# Where a ratio's two sides ran in the same rounds, but never in the same
# state of the link, so that no pair sets like against like.
NO_COMMON_STATE = "no common link state"


def ratio_view(title, key):
    return View(title, lambda cell: NO_COMMON_STATE if key in (cell.no_common_state or ())
                else ratio_text(getattr(cell, key)), has(key))


def cpu_field(place, name):
    return (place, name, lambda cell: significant(cell.cpu[name]))


def cpu_per_gib_text(cpu):
    """Both ends' CPU seconds per GiB, user and system together, or '-'."""
    user, system = cpu.get("user_s_per_gib"), cpu.get("sys_s_per_gib")
    return "-" if user is None or system is None else figure_text(user + system)


def user_sys_text(cpu):
    """The user and system seconds per GiB apart, as the report shows them."""
    if cpu["sys_s_per_gib"] is None:
        return "-"
    return f"{cpu['user_s_per_gib'] or 0:.3g}/{cpu['sys_s_per_gib']:.3g}"


def states_text(cell):
    """A cell's median in the fast and in the slow link with each one's share
    of its runs, or '-' where its placement met one state."""
    states = cell.states
    if not states:
        return "-"

    def one(state):
        figures = states.get(state)
        if not figures:
            return "-"
        return f"{figures.median:.1f} ({100 * figures.share:.0f}%)"
    return f"{one(FAST)} | {one(SLOW)}"


def state_cpu_text(cell):
    """A cell's CPU seconds per GiB in the fast and in the slow link, or '-'."""
    states = cell.states or {}
    if not states:
        return "-"
    return " | ".join(figure_text(states[state].cpu_s_per_gib if states.get(state) else None)
                      for state in (FAST, SLOW))


def modes_of(cell):
    return modes_text(Summary.of(cell).clusters)


def with_transports(cells):
    return any(cell.transport for cell in cells)


def with_states(cells):
    return any(cell.states for cell in cells)


# What each transport costs beside what it carries, and what each state of
# the link costs: both ends' CPU, on a terminal where either is.
def costs_shown(cells):
    return with_transports(cells) or with_states(cells)


def dimension_fields(places):
    """The TSV's fields of the cell's dimensions {name: place}: a variant or
    transport the cell has none of as '-'."""
    return CellColumn(tsv=tuple(field(place, name,
                                      or_dash if name in ("variant", "transport") else str)
                                for name, place in places.items()))


DIMENSION_FIELDS = {"size": 1, "placement": 6, "cpus": 7, "variant": 14, "pipe_size": 24,
                    "pairs": 25, "transport": 28}

THROUGHPUT = [
    dimension_fields(DIMENSION_FIELDS),
    CellColumn(tsv=(field(5, "runs"),), report=View("runs", lambda cell: cell.runs),
               compact=True, figures=True),
    CellColumn(View("median MiB/s", lambda cell: f"{cell.median:.1f}"),
               ((2, "median_mib_s", lambda cell: number(cell.median)),),
               View("median MiB/s", lambda cell: f"{cell.median:.2f}"), compact=True,
               figures=True),
    CellColumn(tsv=((3, "min_mib_s", lambda cell: number(cell.min)),
                    (4, "max_mib_s", lambda cell: number(cell.max)))),
    CellColumn(View("95% interval", lambda cell: interval_text(cell.median, cell.ci_low,
                                                               cell.ci_high)),
               ((8, "ci_low_mib_s", lambda cell: number(cell.ci_low)),
                (9, "ci_high_mib_s", lambda cell: number(cell.ci_high))),
               View("95% interval", lambda cell: report_interval(cell.ci_low, cell.ci_high)),
               compact=True),
    CellColumn(View("peak MiB/s", lambda cell: f"{cell.peak:.1f}"),
               ((15, "peak_mib_s", lambda cell: number(cell.peak)),),
               View("peak (runs within 10%)",
                    lambda cell: f"{cell.peak:.2f} ({cell.fast_runs})"), figures=True),
    CellColumn(ratio_view("pelkin/reference", "vs_reference"),
               paired_fields(20, "vs_reference", with_p=False),
               View("vs_reference [95%]", lambda cell: report_ratio(cell.vs_reference)),
               compact=True),
    CellColumn(tsv=((23, "reference_median_mib_s", lambda cell: number(cell.reference_median)),),
               report=View("reference MiB/s", lambda cell: number(cell.reference_median)),
               figures=True),
    CellColumn(ratio_view("vs first", "vs_first"),
               paired_fields(16, "vs_first", with_p=True),
               View("vs_first [95%]", lambda cell: report_ratio(cell.vs_first, p=True)),
               compact=True),
    CellColumn(report=View("user/sys s per GiB", lambda cell: user_sys_text(cell.cpu)),
               tsv=(cpu_field(10, "user_s_per_gib"), cpu_field(11, "sys_s_per_gib"),
                    cpu_field(12, "vcsw_per_mib"), cpu_field(13, "ivcsw_per_mib"))),
    CellColumn(ratio_view("vs fifo", "vs_fifo"),
               paired_fields(29, "vs_fifo", with_p=False),
               View("vs_fifo [95%]", lambda cell: report_ratio(cell.vs_fifo), with_transports),
               compact=True),
    CellColumn(ratio_view("scaling", "scaling"),
               ((26, "scaling", lambda cell: number(cell.scaling and cell.scaling.ratio, 4)),)),
    CellColumn(View("fast | slow link MiB/s", states_text, with_states)),
    CellColumn(View("CPU s/GiB", lambda cell: cpu_per_gib_text(cell.cpu), costs_shown),
               # User and system time together: exact where the kernel samples the split.
               ((32, "cpu_s_per_gib", lambda cell: significant(cell.cpu.get("cpu_s_per_gib"))),),
               figures=True),
    CellColumn(View("CPU s/GiB fast | slow", state_cpu_text, with_states)),
    CellColumn(View("modes MiB/s:share", lambda cell: "follow the link" if modes_follow_link(cell)
                    else modes_of(cell), lambda cells: any(cell.clusters for cell in cells)),
               ((27, "modes", modes_of),), View("modes", modes_of)),
]


def latency_figure(name, place, compact):
    """The columns of one figure a latency cell summarises: its median, and
    its interval; p50's on a terminal with the interval beside it."""
    def figure(cell):
        return cell.figure(name)
    median = CellColumn(View(f"{name} µs", lambda cell: f"{figure(cell).median:.2f}"),
                        ((place, f"{name}_us", lambda cell: number(figure(cell).median, 3)),),
                        View(f"{name} µs", lambda cell: f"{figure(cell).median:.3f}"),
                        compact=compact, figures=True)
    interval = CellColumn(
        View("95% interval", lambda cell: interval_text(
            figure(cell).median, figure(cell).ci_low, figure(cell).ci_high, 2))
        if name == "p50" else None,
        ((place + 1, f"{name}_ci_low_us", lambda cell: number(figure(cell).ci_low, 3)),
         (place + 2, f"{name}_ci_high_us", lambda cell: number(figure(cell).ci_high, 3))),
        View("95%", lambda cell: report_interval(figure(cell).ci_low, figure(cell).ci_high, 3)),
        compact=name == "p50")
    return [median, interval]


def run_median(name):
    """A figure a latency cell does not summarise, in the report: its
    median across the runs."""
    return CellColumn(report=View(f"{name} µs", lambda cell: f"{cell.run_medians[name]:.3f}"),
                      figures=True)


LATENCY = [
    dimension_fields({"size": 1, "placement": 2, "cpus": 3, "variant": 4, "transport": 19}),
    CellColumn(tsv=(field(5, "runs"),), report=View("runs", lambda cell: cell.runs),
               compact=True, figures=True),
    run_median("min"),
    *latency_figure("p50", 6, compact=True),
    run_median("p90"),
    *latency_figure("p99", 9, compact=True),
    *latency_figure("p99.9", 12, compact=False),
    run_median("max"),
    run_median("mean"),
    CellColumn(View("p50 vs first", lambda cell: ratio_text(cell.vs_first), has("vs_first")),
               paired_fields(15, "vs_first", with_p=True, figure_name="_p50"),
               View("vs_first p50", lambda cell: report_ratio(cell.vs_first, p=True)),
               compact=True),
    CellColumn(View("p50 vs fifo", lambda cell: ratio_text(cell.vs_fifo), has("vs_fifo")),
               paired_fields(20, "vs_fifo", with_p=False, figure_name="_p50"),
               View("vs_fifo p50 [95%]", lambda cell: report_ratio(cell.vs_fifo),
                    with_transports), compact=True),
    CellColumn(View("CPU µs/trip", lambda cell: figure_text(cell.cpu_us_per_round_trip),
                    lambda cells: with_transports(cells) and any(
                        cell.cpu_us_per_round_trip is not None for cell in cells)),
               figures=True),
]


def cell_columns(metric):
    return LATENCY if metric == "latency" else THROUGHPUT
