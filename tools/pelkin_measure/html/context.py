"""The report's account of each file: its machine, settings and version
side by side, and every key in which the files differ."""

import json
import re

from ..core.display import markup as escape
from ..core.sizes import human_size
from ..model.saved_context import fingerprint_text_lines
from ..compare.files import placements_text, versions_text


NUMBER = re.compile(r"[-+]?[0-9.,]+[KMG]?( [(\[].*)?")


def cells_html(texts, figures=None):
    """Table cells; figures aligned right: those of the columns flagged in
    figures where given, else those that read as a figure."""
    figures = figures or [None] * len(texts)
    return "".join(f'<td class="n">{escape(str(text))}</td>'
                   if figure or figure is None and NUMBER.fullmatch(str(text))
                   else f"<td>{escape(str(text))}</td>" for text, figure in zip(texts, figures))


def table(header, rows, figures=None):
    head = "".join(f"<th>{escape(text)}</th>" for text in header)
    body = "".join(f"<tr>{cells_html(row, figures)}</tr>" for row in rows)
    return f"<table><tr>{head}</tr>{body}</table>"


def columns_table(columns, rows):
    """A table of render/table's columns, those that show on a terminal, as
    the terminal shows and aligns them."""
    shown = [column for column in columns if column.text]
    return table([column.title for column in shown],
                 [[column.text(row) for column in shown] for row in rows],
                 [column.figures for column in shown])


def flat(value, prefix=""):
    """{dotted key: value} of nested objects, lists kept whole."""
    if isinstance(value, dict):
        found = {}
        for key, inner in value.items():
            found.update(flat(inner, f"{prefix}{key}."))
        return found
    return {prefix[:-1]: value}


def shown(value):
    if value is None:
        return "-"
    return value if isinstance(value, str) else json.dumps(value)


def context_rows(document):
    """What a reader needs to know of the sweep beside its figures."""
    settings, context = document.settings, document.context
    cpufreq = context.cpufreq or {}
    frequencies = ", ".join(f"{name[:-4]} {cpufreq[name]} MHz" for name in
                            ("current_mhz", "min_mhz", "max_mhz") if cpufreq.get(name))
    rows = [
        ("label", document.label or "-"), ("schema", document.schema),
        ("complete", "yes" if document.complete else
         f"no: {document.error or 'not said'}"),
        ("metric", settings.metric),
        ("date", context.date), ("host", context.hostname),
        ("kernel", f"{context.kernel_release} {context.kernel_version}"),
        ("CPU", f"{context.cpu_model}, {context.cores} cores, "
                f"{context.threads_per_core} threads per core"),
        ("cpufreq", f"CPU {cpufreq.get('cpu')}: governor {cpufreq.get('governor') or 'not readable'}"
                    + (f", {frequencies}" if frequencies else "") if cpufreq else None),
        ("pipe", f"default capacity {shown(context.default_pipe_capacity)}, "
                 f"max {shown(context.pipe_max_size)}"),
        ("pelkin", versions_text(document)),
        ("sizes", ", ".join(human_size(size) for size in settings.sizes)),
        ("placements", placements_text(document)),
        ("rounds", f"{shown(settings.repeat)} of {shown(settings.time_ms)} ms, "
                   f"warm-up runs {shown(settings.warmup)}, seed {shown(settings.seed)}"),
        ("reference", settings.reference or "none"),
        ("load average", f"{shown(context.load_average_before)} before, "
                         f"{shown(context.load_average_after)} after"),
        ("time", f"{shown(document.wall_s)} s, of which runs "
                 f"{shown(document.requested_s)} s"),
        ("command", " ".join(settings.command)),
    ]
    fingerprint = context.fingerprint
    if isinstance(fingerprint, dict):
        for line in fingerprint_text_lines(fingerprint):
            what, _, value = line.partition(": ")
            rows.append((what, value))
        observed = fingerprint.get("observed")
        observed = observed if isinstance(observed, dict) else {}
        rows.append(("over the sweep", f"steal {shown(observed.get('steal_percent'))}%, busy "
                                       f"{shown(observed.get('busy_percent'))}% of the CPUs used "
                                       f"({shown(observed.get('cpus'))}), "
                                       f"{shown(observed.get('seconds'))} s"))
    else:
        rows.append(("machine", "carries no fingerprint"))
    return [(name, value if value else "-") for name, value in rows]


def contexts(documents, paths, names):
    """The files side by side, what differs marked."""
    columns = [dict(context_rows(document)) for document in documents]
    names_in_order = []
    for column in columns:
        names_in_order += [what for what in column if what not in names_in_order]
    rows = []
    for what in names_in_order:
        values = [column.get(what, "-") for column in columns]
        differs = ' class="differs"' if len(documents) > 1 and len(set(values)) > 1 else ""
        rows.append(f"<tr{differs}><th>{escape(what)}</th>"
                    + "".join(f"<td>{escape(str(value))}</td>" for value in values) + "</tr>")
    head = "".join(f"<th>{escape(name)}<br><code>{escape(path)}</code></th>"
                   for name, path in zip(names, paths))
    return f'<table class="context"><tr><th></th>{head}</tr>{"".join(rows)}</table>'


def differences(documents, names):
    """The settings and context keys whose values differ between files, a
    part that some file lacks as a whole (such as the fingerprint of a file
    saved before it) in one row; folded, since it can run long."""
    flats = [flat({"settings": document.settings.as_json(), "context": document.context.as_json()})
             for document in documents]
    keys = []
    for each in flats:
        keys += [key for key in each if key not in keys]
    rows, parts = [], []
    for key in keys:
        part = ".".join(key.split(".")[:2])
        lacking = [not any(found == part or found.startswith(part + ".") for found in each)
                   for each in flats]
        if any(lacking) and part != key:
            if part not in parts:
                parts.append(part)
                rows.append([part] + ["absent" if gone else "(present)" for gone in lacking])
        elif len({json.dumps(each.get(key), sort_keys=True) for each in flats}) > 1:
            rows.append([key] + [shown(each.get(key)) for each in flats])
    if not rows:
        return "<p>No setting or context differs.</p>"
    # A column is a file, whose values are of every kind: a kernel release
    # such as 6.19.0 stays beside 6.1.0-18-amd64 rather than cross over.
    words = [False] * (len(names) + 1)
    return (f"<details><summary>Every setting and context key that differs ({len(rows)})"
            f"</summary>{table(['what'] + names, rows, words)}</details>")
