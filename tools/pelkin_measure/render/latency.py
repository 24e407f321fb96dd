"""A latency sweep's TSV rows and the warnings of its cells."""

from ..model.metrics import CELL_FIGURES
from ..stats.ranks import MIN_RUNS_FOR_INTERVAL, too_few_runs
from .tsv import number, paired_fields
from .warning_summary import cell_name


# New columns go at the end, as for the throughput table.
HEADER = ("size", "placement", "cpus", "variant", "runs",
          *(f"{name}_{part}" for name in CELL_FIGURES
            for part in ("us", "ci_low_us", "ci_high_us")),
          "vs_first_p50", "vs_first_ci_low", "vs_first_ci_high", "vs_first_p",
          "transport", "vs_fifo_p50", "vs_fifo_ci_low", "vs_fifo_ci_high")


def cell_warnings(cell):
    if cell["runs"] < MIN_RUNS_FOR_INTERVAL:
        return [f"{cell_name(cell)}: {too_few_runs(cell['runs'])}"]
    return []


def format_row(cell):
    fields = [str(cell["size"]), cell["placement"], cell["cpus"], cell["variant"] or "-",
              str(cell["runs"])]
    for name in CELL_FIGURES:
        summary = cell[name]
        fields += [number(summary[key], 3) for key in ("median", "ci_low", "ci_high")]
    return "\t".join(fields + paired_fields(cell["vs_first"], with_p=True)
                     + [cell.get("transport") or "-"]
                     + paired_fields(cell.get("vs_fifo"), with_p=False))
