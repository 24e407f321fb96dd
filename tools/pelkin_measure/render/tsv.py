"""A throughput sweep's TSV rows: the columns are a contract, new ones go
at the end, and '-' stands for a figure a cell does not have."""

from ..stats.modes import modes_text
from ..stats.summary import Summary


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
