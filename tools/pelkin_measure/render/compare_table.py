"""The comparison of saved sweeps as one table: every column once, with
its heading on a terminal and its name in TSV, rendered either way."""

from ..core.display import escaped_lines
from ..core.sizes import human_size
from ..model.cells import describe, varying_keys
from ..stats.links import STATE_WORDS, UNKNOWN
from ..compare.cpu_cost import kernel_notes, split_note
from ..compare.files import letters
from ..compare.machines import difference_lines, machine_notes
from ..compare.matching import cell_text, further_dimensions, placement_text
from ..compare.result import Change, Figure, Row
from ..compare.verdicts import change_text, has_reference, percent, state_notes, verdict
from .table import (Column, interval_text, markdown_cell, number, render_csv, render_markdown,
                    render_text, render_tsv)


def missing_text(row, index, names):
    """What stands in the change column where a file or A lacks the cell."""
    if row.files[index] is not None:
        return "not in A"
    have = [name for name, entry in zip(names, row.files) if entry is not None]
    return "only in " + ", ".join(have)


UNITS = {"throughput": "MiB/s", "latency": "µs"}


def figure_title(result, name):
    """The heading of a file's figure: what is divided by what, or the
    statistic with its unit."""
    if result.stat == "ratio":
        return f"{name} pelkin/reference"
    return f"{name} {result.stat} {UNITS[result.metric]}"


def file_columns(result, index, name, names):
    """The columns of file `name`: its figure, and after A its change."""
    stat, peak = result.stat, result.stat == "peak"
    reference = has_reference(result)
    costs = has_costs(result)
    totals = has_totals(result)

    def entry(row):
        return row.files[index]

    def change(row):
        return row.changes[index - 1]

    def spread_text(row):
        found = entry(row)
        if found is None or found.runs is None:
            return ""
        if peak:
            return f"{found.fast_runs}/{found.runs}"
        return interval_text(found.tested_median, found.ci_low, found.ci_high,
                             4 if stat == "ratio" else 1)

    def entry_field(key, digits):
        return lambda row: "-" if entry(row) is None else number(getattr(entry(row), key),
                                                                 digits)

    def change_text_of(row):
        if change(row) is None:
            return missing_text(row, index, names)
        if change(row).p is None:  # the geometric mean
            return f"{change(row).change_pct:+.2f}%"
        return change_text(change(row), "+".join(map(str, change(row).tested)))

    def change_field(key, shown):
        return lambda row: "-" if change(row) is None or getattr(change(row), key) is None \
            else shown(getattr(change(row), key))

    def judged(what):
        """How far `what` moved ("state": the reference's; "cpu": the CPU
        time per GiB), where both files have it."""
        return lambda row: change(row) and getattr(change(row), what)

    def moved_columns(title, name, found, key, flag=None):
        """A percentage of found(row), marked 'moved' where flag(row) holds."""
        return Column(title, name,
                      lambda row: "-" if not found(row) else percent(getattr(found(row), key))
                      + (" moved" if flag and flag(row) else ""),
                      lambda row: "-" if not found(row) else number(getattr(found(row), key)))

    columns = [
        Column(figure_title(result, name), f"{stat}_{name}",
               entry_field("value", 4 if stat == "ratio" else 1),
               entry_field("value", 4 if stat == "ratio" else 2), figures=True),
        Column("fast" if peak else "95% interval", None, spread_text),
    ]
    if stat == "ratio":
        # The rate the ratio was taken of, beside it.
        columns.append(Column(f"{name} median {UNITS[result.metric]}", f"median_{name}",
                              entry_field("median", 1), entry_field("median", 2),
                              figures=True))
    columns += [
        Column(None, f"spread_pct_{name}", tsv=entry_field("spread_pct", 1)),
        Column(None, f"runs_{name}",
               tsv=lambda row: "0" if entry(row) is None
               else "-" if entry(row).runs is None else str(entry(row).runs)),
    ]
    if reference:
        columns += [Column(None, f"reference_{name}", tsv=entry_field("reference", 2)),
                    Column(None, f"vs_reference_{name}", tsv=entry_field("vs_reference", 4))]
    if index:
        columns += [
            Column(f"{name} vs A", None, change_text_of),
            Column(None, f"change_pct_{name}", tsv=change_field("change_pct", "{:.2f}".format)),
            Column(None, f"p_{name}", tsv=change_field("p", "{:.4g}".format)),
            Column(None, f"verdict_{name}",
                   tsv=lambda row: "-" if change(row) is None or change(row).p is None
                   else verdict(change(row))),
        ]
        if reference:
            state = judged("state")
            # The reference's own move marks the machine's state, whether
            # pelkin's figure changed or not.
            columns += [
                moved_columns("reference", f"reference_change_pct_{name}", state,
                              "change_pct", lambda row: state(row).differed),
                moved_columns("vs_reference", f"vs_reference_change_pct_{name}", state,
                              "vs_reference_change_pct"),
            ]
        if costs:
            cpu = judged("cpu")
            sampled = " (sampled)" if any(result.split_sampled or ()) else ""
            # The kernel's side carries a change only where one was called.
            columns += [
                moved_columns(f"kernel/GiB{sampled}", f"kernel_per_gib_change_pct_{name}", cpu,
                              "kernel_change_pct",
                              lambda row: cpu(row).kernel_only and change(row).significant),
                moved_columns(f"user/GiB{sampled}", f"user_per_gib_change_pct_{name}", cpu,
                              "user_change_pct"),
            ]
    if totals:
        # Both ends' CPU seconds per GiB, user and system together: exact
        # where the split is sampled.
        columns.append(Column(None, f"cpu_s_per_gib_{name}", tsv=entry_field("cpu_s_per_gib", 4)))
        if index:
            cost = judged("cpu_total")
            columns += [
                Column(f"{name} CPU/GiB", None, lambda row: cost_text(cost(row))),
                Column(None, f"cpu_per_gib_change_pct_{name}",
                       tsv=lambda row: "-" if not cost(row) else number(cost(row).change_pct)),
                Column(None, f"cpu_per_gib_p_{name}",
                       tsv=lambda row: "-" if not cost(row) else f"{cost(row).p:.4g}"),
            ]
    return columns


def cost_text(cost):
    """A change of the CPU time per GiB: '+25.0% more' where significant, else '~'."""
    if not cost:
        return "-"
    if not cost.significant:
        return "~"
    return f"{cost.change_pct:+.1f}% " + ("more" if cost.change_pct > 0 else "less")


def has_totals(result):
    """Whether any file's cell holds its CPU time per GiB."""
    return any(entry and entry.cpu_s_per_gib is not None for row in result.rows
               for entry in row.files)


def has_costs(result):
    """Whether the CPU time per GiB was judged in any cell."""
    return any(change and change.cpu for row in result.rows for change in row.changes)


def table_columns(result):
    """Every column of the comparison, in order, for both renderings."""
    names = letters(len(result.files))
    variants = any(row.variant for row in result.rows)
    columns = [Column("size", "size", lambda row: row.label or human_size(row.size),
                      lambda row: row.label or str(row.size), figures=True),
               Column("placement", "placement", placement_text, lambda row: row.placement),
               Column(None, "cpus", tsv=lambda row: row.cpus or "-")]
    if variants:
        columns.append(Column("variant", "variant", lambda row: row.variant,
                              lambda row: row.variant or "-"))
    if any(row.state not in (None, UNKNOWN) for row in result.rows):
        # The state of the link the row compared: cells match state for state.
        columns.append(Column("link", "state", lambda row: STATE_WORDS.get(
            row.state, "-") if not row.label else "",
            lambda row: row.state or "-"))
    for dimension in varying_keys([row.key() for row in result.rows]):
        # Nothing in the geomean row, which has a label instead.
        columns.append(Column(
            dimension, dimension,
            lambda row, name=dimension: "" if row.label
            else describe(name, getattr(row, name)),
            lambda row, name=dimension: "" if row.label else str(getattr(row, name))))
    for index, name in enumerate(names):
        columns += file_columns(result, index, name, names)
    return columns


def table_rows(result):
    """The rows, the geometric mean of the cells every file has last."""
    rows = list(result.rows)
    geomean = result.geomean
    if geomean:
        cells = geomean.cells
        rows.append(Row(label="geomean", placement=f"({cells} cell{'s' if cells != 1 else ''})",
                        files=[Figure(value=mean) for mean in geomean.medians],
                        changes=[Change(change_pct=pct) for pct in geomean.changes_pct]))
    return rows


def comparison_text(result):
    """The comparison for a terminal: the files, an aligned table, notes;
    what came from the files escaped for display."""
    return (escaped_lines(header_lines(result)) + [""]
            + render_text(table_columns(result), table_rows(result))
            + escaped_lines(notes(result)))


def comparison_tsv(result):
    """The comparison as TSV, the rest as '#' lines."""
    return ([f"# {line}" for line in escaped_lines(header_lines(result))]
            + render_tsv(table_columns(result), table_rows(result))
            + [f"# {line}" for line in escaped_lines(notes(result))])


def comparison_csv(result):
    """The comparison's table alone, with TSV's columns, as CSV."""
    return render_csv(table_columns(result), table_rows(result))


def comparison_markdown(result):
    """The comparison for a page: the files and the notes as lists around
    the table of the terminal's columns."""
    items = lambda lines: [f"- {markdown_cell(line)}" for line in lines]
    notes_said = items(notes(result))
    return (items(header_lines(result)) + [""]
            + render_markdown(table_columns(result), table_rows(result))
            + ([""] + notes_said if notes_said else []))


def comparison_lines(result, rendering):
    """The comparison in one of --format's renderings (auto resolved)."""
    return {"table": comparison_text, "tsv": comparison_tsv, "csv": comparison_csv,
            "markdown": comparison_markdown}[rendering](result)


def header_lines(result):
    """The lines before the table: each file by its letter, then what
    differed between the machines."""
    names = letters(len(result.files))
    return [file_line(name, entry) for name, entry in zip(names, result.files)] \
        + difference_lines(result)


def file_line(name, entry):
    line = f"{name}: {entry.name} ({entry.path})"
    return f"{line}: {entry.settings}" if entry.settings else line


def notes(result):
    """The lines after the table: machine states, cells some files lack."""
    names = letters(len(result.files))
    lines = state_notes(result) + kernel_notes(result, names)
    if has_costs(result):
        lines += split_note(result, names)
    lines += machine_notes(result)
    further = further_dimensions(result.rows)
    for entry in result.unmatched:
        lines.append(f"{cell_text(entry, further)}: only in {', '.join(entry.held_by)}")
    return lines
