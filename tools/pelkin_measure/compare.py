"""Saved sweeps compared cell by cell, each against the first."""

import re
import statistics

from .document import measured_cells, sweep_name
from .report import number
from .stats import geometric_mean, mann_whitney, spread
from .units import human_size

ALPHA = 0.05


def compare_sweeps(documents, paths):
    """Every cell of every file, each against the first file's."""
    measured = [measured_cells(document, path) for document, path in zip(documents, paths)]
    keys = []
    for cells in measured:
        keys += [key for key in cells if key not in keys]
    placements = []
    for cells in measured:
        placements += [key[0] for key in cells if key[0] not in placements]
    keys.sort(key=lambda key: (placements.index(key[0]), key[1]))
    rows = []
    for placement, size in keys:
        row = {"size": size, "placement": placement, "files": [], "changes": []}
        base = measured[0].get((placement, size))
        for index, cells in enumerate(measured):
            values = cells.get((placement, size))
            row["files"].append(None if values is None else {
                "median": statistics.median(values), "runs": len(values),
                "spread_pct": spread(values)})
            if index == 0:
                continue
            if base is None or values is None:
                row["changes"].append(None)
                continue
            _, p, method = mann_whitney(values, base)
            change = 100 * (statistics.median(values) / statistics.median(base) - 1)
            row["changes"].append({"change_pct": change, "p": p, "test": method,
                                   "significant": p < ALPHA})
        rows.append(row)
    everywhere = [row for row in rows if all(row["files"])
                  and all(entry["median"] > 0 for entry in row["files"])]
    geomean = None
    if everywhere:
        means = [geometric_mean([row["files"][index]["median"] for row in everywhere])
                 for index in range(len(documents))]
        geomean = {"cells": len(everywhere), "medians": means,
                   "changes_pct": [100 * (mean / means[0] - 1) for mean in means[1:]]}
    missing = [{"size": row["size"], "placement": row["placement"],
                "in": [paths[i] for i, entry in enumerate(row["files"]) if entry]}
               for row in rows if not all(row["files"])]
    return {"files": [{"path": path, "name": sweep_name(document, path)}
                      for document, path in zip(documents, paths)],
            "alpha": ALPHA, "rows": rows, "geomean": geomean, "unmatched": missing}


def letters(count):
    return [chr(ord("A") + index) if index < 26 else f"F{index + 1}"
            for index in range(count)]


def change_text(change, runs):
    if change is None:
        return "-"
    text = "~" if not change["significant"] else f"{change['change_pct']:+.2f}%"
    return f"{text} (p={change['p']:.3f} n={runs})"


def compare_table(result):
    """The comparison as rows of cells for the terminal."""
    names = letters(len(result["files"]))
    header = ["size", "placement"]
    for index, name in enumerate(names):
        header += [f"{name} MiB/s", "±95%"]
        if index:
            header.append(f"{name} vs A")
    lines = [header]
    for row in result["rows"]:
        line = [human_size(row["size"]), row["placement"]]
        base = row["files"][0]
        for index, entry in enumerate(row["files"]):
            if entry is None:
                line += ["-", ""]
            else:
                line += [f"{entry['median']:.1f}",
                         "n<6" if entry["spread_pct"] is None else f"±{entry['spread_pct']:.0f}%"]
            if index:
                change = row["changes"][index - 1]
                if change is None:
                    line.append("only in A" if entry is None else f"not in A")
                else:
                    line.append(change_text(change, f"{entry['runs']}+{base['runs']}"))
        lines.append(line)
    geomean = result["geomean"]
    if geomean:
        line = ["geomean", f"({geomean['cells']} cells)"]
        for index, mean in enumerate(geomean["medians"]):
            line += [f"{mean:.1f}", ""]
            if index:
                line.append(f"{geomean['changes_pct'][index - 1]:+.2f}%")
        lines.append(line)
    return lines


def align(lines):
    """Columns padded to one width: figures to the right, words to the left."""
    count = max(map(len, lines))
    widths = [max(len(line[column]) for line in lines if column < len(line))
              for column in range(count)]
    figures = [any(re.fullmatch(r"[0-9.]+", line[column]) for line in lines[1:]
                   if column < len(line)) for column in range(count)]
    return ["  ".join(text.rjust(width) if figure else text.ljust(width)
                      for text, width, figure in zip(line, widths, figures)).rstrip()
            for line in lines]


def compare_tsv(result):
    names = letters(len(result["files"]))
    header = ["size", "placement"]
    for index, name in enumerate(names):
        header += [f"median_{name}", f"spread_pct_{name}", f"runs_{name}"]
        if index:
            header += [f"change_pct_{name}", f"p_{name}"]
    lines = ["\t".join(header)]
    for row in result["rows"]:
        fields = [str(row["size"]), row["placement"]]
        for index, entry in enumerate(row["files"]):
            fields += ["-", "-", "0"] if entry is None else [
                f"{entry['median']:.2f}", number(entry["spread_pct"], 1), str(entry["runs"])]
            if index:
                change = row["changes"][index - 1]
                if change is None:
                    fields += ["-", "-"]
                else:
                    fields += ["~" if not change["significant"]
                               else f"{change['change_pct']:.2f}", f"{change['p']:.4g}"]
        lines.append("\t".join(fields))
    return lines
