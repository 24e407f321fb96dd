"""A sweep's TSV, as it prints it piped and show prints it again: one list
of columns for each metric, rendered by render/table. The columns are a
contract: new ones go at the end, so that scripts reading by position keep
working, and '-' stands for a figure a cell does not have."""

from ..core.display import escaped
from ..model.metrics import CELL_FIGURES
from ..stats.modes import modes_text
from ..stats.summary import Summary
from .table import Column


def number(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def significant(value):
    return "-" if value is None else f"{value:.4g}"


def field(name, key=None, show=str):
    """A column of the cell's attribute key (by default the column's
    name), shown by `show`."""
    return Column(None, name, tsv=lambda cell: show(getattr(cell, key or name)))


def figure(name, key, digits=2):
    return Column(None, name, tsv=lambda cell: number(getattr(cell, key), digits))


def cpu_cost(name):
    return Column(None, name, tsv=lambda cell: significant(cell.cpu[name]))


def paired(prefix, key, with_p, figure_name=""):
    """A paired ratio's median and interval (and p-value) as its columns,
    '-' where the cell has none."""
    def part(part_key, digits=4):
        def text(cell):
            summary = getattr(cell, key)
            if summary is None:
                return "-"
            value = getattr(summary, part_key)
            return f"{value:.4g}" if part_key == "p_value" else number(value, digits)
        return text
    columns = [Column(None, f"{prefix}{figure_name}", tsv=part("ratio")),
               Column(None, f"{prefix}_ci_low", tsv=part("ci_low")),
               Column(None, f"{prefix}_ci_high", tsv=part("ci_high"))]
    if with_p:
        columns.append(Column(None, f"{prefix}_p", tsv=part("p_value")))
    return columns


def or_dash(value):
    return value or "-"


THROUGHPUT_COLUMNS = [
    field("size"), figure("median_mib_s", "median"), figure("min_mib_s", "min"),
    figure("max_mib_s", "max"), field("runs"), field("placement"), field("cpus"),
    figure("ci_low_mib_s", "ci_low"), figure("ci_high_mib_s", "ci_high"),
    cpu_cost("user_s_per_gib"), cpu_cost("sys_s_per_gib"), cpu_cost("vcsw_per_mib"),
    cpu_cost("ivcsw_per_mib"), field("variant", show=or_dash), figure("peak_mib_s", "peak"),
    *paired("vs_first", "vs_first", with_p=True),
    *paired("vs_reference", "vs_reference", with_p=False),
    figure("reference_median_mib_s", "reference_median"), field("pipe_size"), field("pairs"),
    Column(None, "scaling", tsv=lambda cell: number(cell.scaling and cell.scaling.ratio, 4)),
    Column(None, "modes", tsv=lambda cell: modes_text(Summary.of(cell).clusters)),
    Column(None, "transport", tsv=lambda cell: cell.transport or "-"),
    *paired("vs_fifo", "vs_fifo", with_p=False),
    # User and system time together: exact where the kernel samples the split.
    Column(None, "cpu_s_per_gib", tsv=lambda cell: significant(cell.cpu.get("cpu_s_per_gib"))),
]

LATENCY_COLUMNS = [
    field("size"), field("placement"), field("cpus"), field("variant", show=or_dash),
    field("runs"),
    *(Column(None, f"{name}_{part}",
             tsv=lambda cell, name=name, key=key: number(getattr(cell.figure(name), key), 3))
      for name in CELL_FIGURES
      for part, key in (("us", "median"), ("ci_low_us", "ci_low"), ("ci_high_us", "ci_high"))),
    *paired("vs_first", "vs_first", with_p=True, figure_name="_p50"),
    Column(None, "transport", tsv=lambda cell: cell.transport or "-"),
    *paired("vs_fifo", "vs_fifo", with_p=False, figure_name="_p50"),
]

HEADER = tuple(column.name for column in THROUGHPUT_COLUMNS)
LATENCY_HEADER = tuple(column.name for column in LATENCY_COLUMNS)


def tsv_columns(metric):
    return LATENCY_COLUMNS if metric == "latency" else THROUGHPUT_COLUMNS


def format_row(cell, metric="throughput"):
    """One cell's line of the sweep's TSV."""
    return "\t".join(escaped(column.tsv(cell)) for column in tsv_columns(metric))
