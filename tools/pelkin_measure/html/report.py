"""pelkin-sweep report: saved sweeps (and pelkin-latency files) as one HTML
file that needs nothing else. Its policy forbids every fetch; the charts are
SVG in the page, so that all but the hover values read with scripts off."""

import base64
import hashlib
import json

from ..core.display import markup as escape
from ..core.failure import PROG, MeasureError
from ..core.outputs import write_output
from ..core.sizes import human_size
from ..model.cells import (PELKIN, counted_runs, describe, dimension_values, value_order,
                           varying_keys)
from ..model.latency_file import is_latency_file, latency_file
from ..model.document import document_json, sweep_document, sweep_name, sweeps_metric
from ..model.reading import read_json
from ..stats.cell_stats import latency_cell_record, throughput_cell
from ..stats.links import with_pooled_states
from ..compare.files import file_warnings, letters
from ..compare.gate import gate_lines, judge_gate
from ..compare.machines import compare_machines
from ..compare.sweeps import compare_sweeps
from ..render.columns import cell_columns
from ..render.compare_table import file_line, notes, table_columns, table_rows
from ..charts import report_charts
from ..charts import svg
from .context import columns_table, contexts, differences, shown, table
from .summary import summary


REPORT_TO = "the report to"
STYLE = """
body{font:14px/1.4 "DejaVu Sans",sans-serif;margin:1.5em;color:#222;max-width:1600px}
h1{font-size:1.4em}h2{font-size:1.15em;margin-top:2em;border-bottom:1px solid #ccc}
table{border-collapse:collapse;margin:.5em 0;max-width:100%}td,th{padding:2px 8px;
border-bottom:1px solid #eee;text-align:left;vertical-align:top}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
.chart text{font-size:11px;fill:#333}.legend{list-style:none;padding:0;margin:.2em 0}
.legend li{display:inline-block;margin-right:1.2em}figure{margin:0}
svg.chart.full{width:100%;height:auto}
.cells{display:grid;grid-template-columns:repeat(auto-fill,minmax(360px,1fr));gap:8px}
.cells svg.chart{width:100%;height:auto}figcaption{font-weight:bold}
.note{color:#555}#tip{position:fixed;background:#ffe;border:1px solid #999;
padding:3px 6px;pointer-events:none;white-space:nowrap}code{font-size:.95em}
tr.differs{background:#fff3d0}.context td{max-width:40em}details{margin:.5em 0}
.wide{overflow-x:auto}
summary{cursor:pointer;color:#335}td.best{font-weight:bold}
td.slower{background:#fde0dc}td.faster{background:#dcf2dc}td.not-comparable{color:#888}
.gate{font-weight:bold}.gate.failed{color:#b00}.gate.passed{color:#060}
"""


# Hover values in a box of the page's own: each point's <title>, the
# tooltip that serves with scripts off, moves into its data-hover, so that
# it does not show twice.
SCRIPT = """
(function () {
  var tip = document.getElementById("tip");
  document.querySelectorAll(".point title").forEach(function (t) {
    t.parentNode.setAttribute("data-hover", t.textContent);
    t.remove();
  });
  document.addEventListener("mouseover", function (e) {
    var t = e.target;
    if (!t.classList || !t.classList.contains("point")) return;
    tip.textContent = t.getAttribute("data-hover");
    tip.hidden = false;
    // Beside the pointer, on the side where the whole box stays in the
    // window: the points at a wide chart's right end are there too.
    var x = e.clientX + 12, y = e.clientY + 12;
    var width = document.documentElement.clientWidth, height = window.innerHeight;
    if (x + tip.offsetWidth > width) x = Math.max(0, e.clientX - 12 - tip.offsetWidth);
    if (y + tip.offsetHeight > height) y = Math.max(0, e.clientY - 12 - tip.offsetHeight);
    tip.style.left = x + "px";
    tip.style.top = y + "px";
  });
  document.addEventListener("mouseout", function (e) {
    if (e.target.classList && e.target.classList.contains("point")) tip.hidden = true;
  });
})();
"""


def source_hash(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


# Nothing is fetched, not even an image or a font: only the page's own
# style and script, by their digests.
POLICY = (f"default-src 'none'; style-src {source_hash(STYLE)}; "
          f"script-src {source_hash(SCRIPT)}; base-uri 'none'; form-action 'none'")


def load_report_file(path):
    """("sweep" or "latency", the document) of a sweep or a pelkin-latency
    file; MeasureError saying what is wrong otherwise."""
    document = read_json(path)
    if is_latency_file(document):
        return "latency", latency_file(document, path)
    return "sweep", sweep_document(document, path)


def cell_keys(document, program=PELKIN):
    """The cells of a file's counted runs: the placements and variants in
    the order the sweep was asked for them, then by the other dimensions."""
    order = {name: [entry.get(key) for entry in getattr(document.settings, field)]
             for name, field, key in (("placement", "placements", "name"),
                                      ("variant", "variants", "label"))}
    keys = list(dict.fromkeys(run.key() for run in counted_runs(document.runs, program)))

    def rank(key):
        values = dimension_values(key)
        return tuple(order[name].index(values[name]) if values[name] in order[name]
                     else len(order[name]) for name in order) + value_order(key)
    return sorted(keys, key=rank)


def cell_table(document, metric):
    """Per cell what the sweep printed, from its runs with the sweep's own
    statistics (stats/cell_stats), in render/columns' report columns:
    figures, interval, modes, and the ratios vs_reference, vs_first and
    vs_fifo."""
    runs, first = document.runs, report_charts.first_variant(document)
    counted = counted_runs(runs)
    further = varying_keys([run.key() for run in counted])
    several = len({run.cell.variant for run in counted}) > 1
    make = latency_cell_record if metric == "latency" else throughput_cell
    cells = [make(runs, key, first, None) for key in cell_keys(document)]
    columns = [column for column in cell_columns(metric)
               if column.report and column.report.shows(cells)]
    dimensions = ["size", "placement"] + (["variant"] if several else []) + further
    rows = [[human_size(cell.size), cell.placement] + ([cell.variant or "-"] if several else [])
            + [describe(name, getattr(cell, name)) for name in further]
            + [column.report.text(cell) for column in columns] for cell in cells]
    head = dimensions + [column.report.title for column in columns]
    # Aligned as the terminal aligns them: the size among the dimensions.
    figures = [name == "size" for name in dimensions] + [column.figures for column in columns]
    keep = list(range(len(dimensions))) + [len(dimensions) + index
                                           for index, column in enumerate(columns)
                                           if column.compact]
    # The columns most read, at the page's width; every column folded below.
    return (table([head[index] for index in keep], [[row[index] for index in keep]
                                                    for row in rows],
                  [figures[index] for index in keep])
            + folded("Every column: the peak, modes, other percentiles, the reference's median, "
                     "CPU time, p-values", table(head, rows, figures)))


def compared(documents, paths, thresholds=None, across=False):
    """(compare's result of several files, or the message it refused them
    with; where thresholds (slower, costlier) ask for the gate, its
    {"failed": whether it failed, "lines": what it says}, else None). The
    gate refuses what compare's would: files it cannot compare, and files
    of two machines unless across."""
    if len(documents) < 2:
        return None, None
    try:
        machines = compare_machines(documents, paths, across or not thresholds)
        result = compare_sweeps(documents, paths)
    except MeasureError as refused:
        if thresholds:
            raise
        # What compare would say instead of its table; the rest of the
        # report stands.
        return refused.args[0], None
    result.machines = machines
    if not thresholds:
        return result, None
    gate = judge_gate(result, *thresholds)
    return result, {"failed": gate.failed,
                    "lines": gate_lines(gate, result.metric == "latency")}


def main_columns(result):
    """compare's columns that name the cell, each file's figure and each
    later file's change: the table at the page's width."""
    columns = table_columns(result)
    figure = f"{result.stat}_"
    first = next(index for index, column in enumerate(columns)
                 if (column.name or "").startswith(figure))
    return columns[:first] + [column for column in columns[first:]
                              if (column.name or "").startswith(figure)
                              or (column.title or "").endswith(" vs A")]


def folded(what, html):
    """html under a line that unfolds it, in a box of its own width that
    scrolls sideways rather than widen the page."""
    return f'<details><summary>{escape(what)}</summary><div class="wide">{html}</div></details>'


def comparison(result, said):
    """compare's table, its verdicts, the runs tested and its notes, as
    compare prints them on a terminal, less the warnings the summary
    said already (said)."""
    if isinstance(result, str):
        return f'<p class="note">{escape(PROG)} compare: {escape(result)}</p>'
    names = [file_line(name, entry) for name, entry in
             zip(letters(len(result.files)), result.files)]
    lines = notes(result) + [f"warning: {warning}" for warning in result.warnings
                             if warning not in said]
    return (f"<p>By {escape(result.stat)}, α = {result.alpha:g}: each file against A, "
            "its change with the p-value of the test and the runs tested (A+B); '~' "
            "where the test shows no change.</p>"
            + "".join(f"<p>{escape(name)}</p>" for name in names)
            + columns_table(main_columns(result), table_rows(result))
            + folded("Every column: the spread, the median beside a ratio, the reference's "
                     "move and vs_reference's, the CPU time's",
                     columns_table(table_columns(result), table_rows(result)))
            + "".join(f'<p class="note">{escape(line)}</p>' for line in lines))


def figure_html(drawn, caption=None):
    if drawn is None:
        return "<p>Nothing to draw.</p>"
    chart, series = drawn
    return (f"<figure>{f'<figcaption>{escape(caption)}</figcaption>' if caption else ''}"
            f"{chart}{svg.legend(series)}</figure>")


class Sections:
    """Headings numbered in the order they are written, so that a part a
    report leaves out leaves no gap."""

    def __init__(self):
        self.count = 0

    def __call__(self, title):
        self.count += 1
        return f"<h2>{self.count}. {escape(title)}</h2>"


def render(files, thresholds=None, across=False):
    """(the page of [(path, kind, document)], the gate's result or None):
    the answer first, then the pictures and tables, the machine last."""
    sweeps = [(path, document) for path, kind, document in files if kind == "sweep"]
    paths = [path for path, _ in sweeps]
    # Each run marked by the state of the link that compare's table, on the
    # same page, names it by: found again over the probes of all the files.
    documents = with_pooled_states([document for _, document in sweeps])
    names = [sweep_name(document, path) for path, document in sweeps]
    metric = sweeps_metric(documents, paths) if documents else "throughput"
    palette = report_charts.Palette()
    section = Sections()
    title = f"{PROG} report: " + ", ".join(
        names + [f"{path} (pelkin-latency)" for path, kind, _ in files if kind == "latency"])
    parts = [f"<h1>{escape(title)}</h1>"]
    result, gate = compared(documents, paths, thresholds, across)
    if documents:
        # What differs between the files, said in the summary, and not again
        # among the comparison's warnings.
        warnings = file_warnings(documents, paths) if len(documents) > 1 else []
        parts += [section("Summary"), summary(documents, names, warnings, metric, result, gate)]
        one_size = report_charts.one_size(documents)
        what = "median MiB/s" if metric == "throughput" else "median round trip, p50 and p99"
        parts += [section(f"The {'bars' if one_size else 'curve'}: {what}"
                          f"{'' if one_size else ' against message size'}, 95% interval"),
                  figure_html(report_charts.bars(documents, names, metric, palette) if one_size
                              else report_charts.curve(documents, names, metric, palette))]
        if result is not None:
            parts += [section("The comparison"), comparison(result, warnings)]
        parts.append(section(f"The ratios{' and percentiles' if metric == 'latency' else ''}"))
        for document, name in zip(documents, names):
            parts += [f"<h3>{escape(name)}</h3>", cell_table(document, metric)]
        parts.append(section("Every run, by round (round 0, not filled: the warm-up)"))
        charts = report_charts.run_charts(documents, names, metric, palette)
        named = {one.name: one for _, series, _ in charts for one in series}
        parts.append(svg.legend(list(named.values())) + '<div class="cells">' + "".join(
            f"<figure><figcaption>{escape(caption)}</figcaption>{chart}</figure>"
            for caption, _, chart in charts) + "</div>")
        parts += [section("The machine's drift: each reference run (without one, each "
                          "pelkin run) against its cell's median (in the same state of the "
                          "link, where probed), over the sweep's time"),
                  figure_html(report_charts.drift(documents, names, palette))]
        strip = report_charts.probe_strip(documents, names, palette)
        if strip:
            parts += [section("The link between the CPUs: the probe right before each run, "
                              "over the sweep's time, by the state it was found in (hollow: a "
                              "run across a change)"), figure_html(strip)]
        parts += [f'<p class="note">{escape(line)}</p>' for line in palette.notes()]
    for path, kind, document in files:
        if kind == "latency":
            parts += [section(f"pelkin-latency: {path}"),
                      table(["", ""], [("program", shown(document.program)),
                                       ("message size", shown(document.message_size)),
                                       ("round trips", shown(document.round_trips)),
                                       ("context", shown(document.context))]),
                      table(list(document.microseconds),
                            [[shown(value) for value in document.microseconds.values()]]),
                      figure_html(report_charts.histogram(document, path, palette))]
    if documents:
        parts += [section("The files: machine, settings and versions"), folded(
            "Each file's date, host, kernel, CPU, pipe, versions, settings and the machine's "
            "fingerprint" + (", the rows that differ marked" if len(documents) > 1 else ""),
            contexts(documents, paths, names)
            + (differences(documents, names) if len(documents) > 1 else ""))]
    return page(title, "\n".join(parts)), gate


def page(title, body):
    return (f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">\n'
            f'<meta http-equiv="Content-Security-Policy" content="{POLICY}">\n'
            f'<meta name="viewport" content="width=device-width">\n'
            f"<title>{escape(title)}</title><style>{STYLE}</style></head><body>\n"
            f'{body}\n<div id="tip" hidden></div><script>{SCRIPT}</script></body></html>\n')


def write_report(paths, output, thresholds=None, across=False):
    """The report of the files in paths into output, whole or not at all;
    the gate's result where thresholds (slower, costlier percentages) ask
    for one (compared), else None."""
    files = [(path, *load_report_file(path)) for path in paths]
    text, gate = render(files, thresholds, across)
    write_output(output, text, REPORT_TO)
    return gate


def write_sweep_report(document, path, output):
    """The report of the sweep just made, as if read back from path."""
    write_output(output, render([(path, "sweep", sweep_document(
        json.loads(json.dumps(document_json(document))), path))])[0], REPORT_TO)
