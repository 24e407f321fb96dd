"""The report's first section, the answer: what each file measured, its
headline figures a size each, each variant and transport against the
first and fifo, each later file against A with compare's verdicts, and
the gate's result where it was asked for."""

from ..core.display import markup as escape
from ..core.failure import PROG
from ..core.sizes import human_size
from ..model.cells import PELKIN
from ..model.transports import BASE
from ..compare.files import letters
from ..render.summary import compare_ratios, ratio_text, sweep_ratios
from ..charts.report_charts import first_variant
from ..charts.series import curve_series
from .context import context_rows


MEASURED = ("sizes", "placements", "rounds", "reference", "date", "host")
FIGURE = {"throughput": "median MiB/s", "latency": "median p50 round trip, µs"}


def figure_text(value):
    return f"{value:,.0f}" if value >= 100 else f"{value:.3g}"


def grid(corner, sizes, rows, classes=None):
    """A table of rows [(name, {size: text})] with a column a size; classes:
    {(row, size): a class for that cell}."""
    head = f"<th>{escape(corner)}</th>" + "".join(f'<th class="n">{escape(human_size(size))}</th>'
                                                  for size in sizes)
    body, classes = [], classes or {}
    for index, (name, cells) in enumerate(rows):
        found = "".join(f'<td class="n {classes.get((index, size), "")}">'
                        f"{escape(cells.get(size, '-'))}</td>" for size in sizes)
        body.append(f"<tr><th>{escape(name)}</th>{found}</tr>")
    return f'<table class="grid"><tr>{head}</tr>{"".join(body)}</table>'


def measured(documents, names):
    """What each file measured, a line each."""
    lines = []
    for letter, document, name in zip(letters(len(documents)), documents, names):
        rows = dict(context_rows(document))
        said = "; ".join(f"{what} {rows[what]}" for what in MEASURED if rows.get(what, "-") != "-")
        name = f"{letter}: {name}" if len(documents) > 1 else name
        of = f" of {rows['pelkin']}" if rows["pelkin"] != "-" else ""
        lines.append(f"<li><b>{escape(name)}</b>: {escape(rows['metric'] + of)}; "
                     f"{escape(said)}</li>")
    return f'<ul class="measured">{"".join(lines)}</ul>'


def headline(documents, names, metric):
    """Each series' median a size, the best of each size marked."""
    rows, sizes = [], set()
    for document, name in zip(documents, names):
        for title, _, figure, points in curve_series(document, name, metric, PELKIN,
                                                     versions=False):
            if figure in (None, "p50"):
                rows.append((title, {size: median for size, median, _, _, _ in points}))
                sizes.update(rows[-1][1])
    sizes = sorted(sizes)
    best = {}
    for size in sizes:
        values = [(cells[size], index) for index, (_, cells) in enumerate(rows) if size in cells]
        if len(values) > 1:
            best[(min(values) if metric == "latency" else max(values))[1], size] = "best"
    return grid(FIGURE[metric], sizes, [(title, {size: figure_text(value) for size, value in
                                                 cells.items()}) for title, cells in rows], best)


def ratios_grid(ratios, what):
    """The Ratios as a table: a row each subject against its base where the
    rest of the cell is the same, a column a size; compare's verdicts as
    the cells' classes."""
    rows, classes, order = {}, {}, []
    for entry in ratios:
        name = f"{entry.subject} vs {entry.against}" + (f", {entry.where}" if entry.where else "")
        if name not in rows:
            rows[name] = {}
            order.append(name)
        said = f" {entry.said}" if entry.said and entry.said != "~" else ""
        rows[name][entry.size] = f"{ratio_text(entry)}{said}"
        if entry.said:
            # A class of the verdict's words: "slower", "not-comparable", "same".
            classes[order.index(name), entry.size] = \
                entry.said.replace(" ", "-").replace("~", "same")
    sizes = sorted({entry.size for entry in ratios})
    return grid(what, sizes, [(name, rows[name]) for name in order], classes)


def summary(documents, names, warnings, metric, result, gate):
    """The section's HTML. warnings: what makes the files less comparable
    (compare/files); result: compare's result of several files (or the
    message compare refused them with); gate: the gate's result."""
    parts = [measured(documents, names), headline(documents, names, metric)]
    lower = " (lower is faster)" if metric == "latency" else ""
    for document, name in zip(documents, names):
        ratios = sweep_ratios(document, metric, first_variant(document))
        if ratios:
            what = " and ".join(words for words, against in (
                ("each variant over the first", first_variant(document)),
                ("each transport over fifo", BASE))
                if any(entry.against == against for entry in ratios))
            parts += [f"<p>{escape(name)}: {what}, the median of the ratios within a round, "
                      f"with its 95% interval{lower}:</p>", ratios_grid(ratios, "ratio")]
    if isinstance(result, str):
        parts.append(f'<p class="note">{escape(PROG)} compare: {escape(result)}</p>')
    elif result is not None:
        parts += [f"<p>Each file against A, by {escape(result.stat)}{lower}: B's figure over "
                  "A's, with compare's verdict (none where the test shows no change):</p>",
                  ratios_grid(compare_ratios(result), "ratio")]
    if gate is not None:
        parts += [f'<p class="gate {"failed" if "FAILED" in line else "passed"}">'
                  f"{escape(line)}</p>" for line in gate["lines"]]
    parts += [f'<p class="note">{escape(warning)}</p>' for warning in warnings]
    return "".join(parts)
