"""Saved sweeps drawn with gnuplot."""

import math
import shutil
import subprocess

from ..core.display import escaped
from ..core.failure import MeasureError
from ..core.outputs import write_output
from ..core.sizes import human_size, power_of_two_sizes
from ..model.document import sweeps_metric
from ..stats.ranks import MIN_RUNS_FOR_INTERVAL
from .series import Y_LABELS, curve_series, series_version, shared
from .svg import COLOURS, colour as series_colour, decade_ticks


GNUPLOT_PACKAGE = "gnuplot-nox"
PLOT_TO = "the plot to"


PLOT_WIDTH, PLOT_HEIGHT = 1000, 620
PLOT_FONT = "DejaVu Sans"
PLOT_POINTS = 11


def gnuplot_string(text):
    """A gnuplot string expression holding text as shown.

    Single quotes only: gnuplot runs `commands` found inside double quotes,
    and a label or path from a file must never run anything. Line breaks
    are joined in as the one double-quoted constant "\\n"; any other
    control character is shown escaped (core.display).
    """
    return ' . "\\n" . '.join("'" + escaped(line).replace("'", "''") + "'"
                              for line in text.split("\n"))


def find_gnuplot(plot_path):
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        raise MeasureError(f"cannot draw {plot_path}: gnuplot not found "
                           f"(on Debian: apt-get install {GNUPLOT_PACKAGE})")
    return gnuplot


TITLES = {"throughput": "pelkin: named-pipe throughput, median",
          "transports": "pelkin-transport: throughput by transport, median",
          "latency": "pelkin-latency: round trips, p50 and p99 of the runs, median"}
INTERVAL_TITLE = " and 95% interval"


# The height of the picture grows by this many pixels for each line of the
# legend, which sits below the frame, where it hides no point.
KEY_LINE = 22


# Pixels between the frame and the legend, for the tics and the axis' label;
# and from the left edge to the legend, where the frame starts.
BELOW_FRAME = 70
LEFT_MARGIN = 100


def plot_title(documents, metric="throughput", intervals=True, version=None):
    """The title, with only the context that every sweep shares: a part
    that differs is left to the legend. intervals: whether any error bar
    is drawn; version: the one version every series measured."""
    contexts = [document.context for document in documents]
    settings = [document.settings for document in documents]
    parts = [
        version,
        shared(str(context.hostname or "") for context in contexts),
        shared(str(context.cpu_model or "") for context in contexts),
        shared(f"{context.cores} cores" if context.cores else ""
               for context in contexts),
        shared(f"Linux {context.kernel_release}" if context.kernel_release else ""
               for context in contexts),
        shared(f"{each.repeat} rounds of {each.time_ms} ms runs"
               if each.repeat and each.time_ms else "" for each in settings),
        shared(str(context.date or "")[:10] for context in contexts),
    ]
    if metric == "throughput" and any(run.cell.transport for document in documents
                                      for run in document.runs):
        metric = "transports"
    return (TITLES[metric] + (INTERVAL_TITLE if intervals else "") + "\n"
            + "; ".join(part for part in parts if part))


def plot_documents(documents, names, plot_path, log_y=True):
    # What is wrong with the files is said first, whether gnuplot is here or not.
    metric = sweeps_metric(documents, names)
    gnuplot = find_gnuplot(plot_path)
    drawn = []
    for document, name in zip(documents, names):
        for title, values, figure, points in curve_series(document, name, metric,
                                                          versions=False):
            drawn.append((document, title, values, figure, points))
    if not drawn:
        raise MeasureError(f"cannot draw {plot_path}: no size above 0 measured")
    # The version in the legend only where the series differ in it.
    version = shared(series_version(document, values) for document, _, values, _, _ in drawn)
    series = []
    groups = []
    for document, title, values, figure, points in drawn:
        own = series_version(document, values)
        if own and not version:
            title += f", {own}"
        if figure:
            title += f", {figure}"
        counts = {point[4] for point in points}
        if min(counts) < MIN_RUNS_FOR_INTERVAL:
            fewest = min(counts)
            title += (f" ({'' if len(counts) == 1 else 'as few as '}{fewest} "
                      f"run{'s' if fewest != 1 else ''}: too few for an interval)")
        # The figures of one cell (p50 and p99) share a colour, p99 dashed.
        group = (id(document), tuple(values.items()))
        if group not in groups:
            groups.append(group)
        bars = any(low != high for _, _, low, high, _ in points)
        series.append((title, [point[:4] for point in points], groups.index(group),
                       figure == "p99", bars))
    sizes = [point[0] for _, points, *_ in series for point in points]
    highs = [point[3] for _, points, *_ in series for point in points]
    lows = [point[2] for _, points, *_ in series for point in points]
    # The series go to gnuplot inside the script, as data blocks, and the
    # picture comes back on its standard output: nothing is left in TMPDIR,
    # and the picture's bytes are written here, where a full disk is seen.
    blocks, plots = [], []
    for index, (title, points, colour, dashed, bars) in enumerate(series):
        # Series side by side, a few per cent of a power of two apart,
        # so that one's error bars do not hide another's.
        dodge = 2 ** (0.05 * (index - (len(series) - 1) / 2))
        rows = ["\t".join(map(repr, [size * dodge, *figures])) for size, *figures in points]
        blocks.append("\n".join([f"$series{index} << EOD", *rows, "EOD"]))
        style = "1:2:3:4 with yerrorlines" if bars else "1:2 with linespoints"
        plots.append(f"$series{index} using {style} linestyle {colour + 1}"
                     + (" dashtype 2" if dashed else "")
                     + f" title {gnuplot_string(title)}")
    title = plot_title(documents, metric, any(entry[4] for entry in series), version)
    script = plot_script(plot_path, plots, len(groups), title, min(sizes),
                         max(sizes), min(lows), max(highs), log_y, Y_LABELS[metric],
                         shared(document.context.default_pipe_capacity
                                for document in documents))
    script = "\n".join(blocks) + "\n" + script
    try:
        result = subprocess.run([gnuplot], input=script.encode(), timeout=60,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except subprocess.TimeoutExpired:
        raise MeasureError(f"gnuplot did not finish drawing {plot_path}") from None
    except OSError as error:
        raise MeasureError(f"cannot run {gnuplot} to draw {plot_path}: "
                           f"{error.strerror}") from None
    errors = result.stderr.decode(errors="replace")
    if result.returncode != 0:
        raise MeasureError(f"gnuplot failed to draw {plot_path}", errors)
    if not picture_complete(result.stdout, plot_path):
        raise MeasureError(f"gnuplot wrote no complete picture for {plot_path}", errors)
    write_output(plot_path, result.stdout, PLOT_TO)


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def picture_complete(data, path):
    """Whether data is a whole SVG or PNG picture, to its last tag or chunk."""
    if path.lower().endswith(".svg"):
        return data.rstrip().endswith(b"</svg>")
    # A PNG ends with the chunk IEND: its name, then four bytes of checksum.
    return data.startswith(PNG_SIGNATURE) and data[-8:-4] == b"IEND"


def plot_script(plot_path, plots, colours, title, low_size, high_size, low, high, log_y,
                y_label, capacity):
    # The legend below the frame and its label, a line a series, where it
    # hides no point: the picture grows by its height, the frame keeps its size.
    key_height = KEY_LINE * (len(plots) + 1)
    height = PLOT_HEIGHT + key_height
    size = f"{PLOT_WIDTH},{height}"

    def common(points):
        font = gnuplot_string(f"{PLOT_FONT},{points:.4g}")
        return f"size {size} font {font} noenhanced background rgb 'white'"

    if plot_path.lower().endswith(".svg"):
        # SVG sizes its text in pixels, cairo in points of 1/72 inch: the
        # same look needs 96/72 the number.
        terminal = f"set terminal svg {common(PLOT_POINTS * 4 / 3)}"
    else:
        terminal = (f"if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) "
                    f"{{ set terminal pngcairo {common(PLOT_POINTS)} }} "
                    f"else {{ set terminal png size {size} }}")
    # Half a power of two of room on either side keeps the end points and
    # their error bars inside the frame.
    xrange = f"set xrange [{low_size / math.sqrt(2)!r}:{high_size * math.sqrt(2)!r}]"
    # Room above the highest point (and its bar), as much on either axis:
    # a fifth of a power of ten, or a sixth of the range.
    if log_y:
        yrange = f"set logscale y\nset yrange [{low / 1.3!r}:{high * 1.6!r}]"
        # The report's marks: 1-2-5 between the powers of ten, only these
        # over many, even steps on an axis too short for three (where
        # gnuplot would label a single power of ten, or none).
        if low > 0:
            yrange += "\nset ytics (" + ", ".join(
                f"{gnuplot_string(label)} {value!r}"
                for value, label in decade_ticks(low / 1.3, high * 1.6)) + ")"
    else:
        yrange = f"set yrange [0:{high * 1.16 if high > 0 else 1!r}]"
    ticks = ", ".join(f"{gnuplot_string(human_size(size))} {size}"
                      for size in power_of_two_sizes(low_size / math.sqrt(2),
                                                     high_size * math.sqrt(2)))
    lines = [
        terminal,
        f"set title {gnuplot_string(title)}",
        "set xlabel 'message size (bytes)'",
        f"set ylabel {gnuplot_string(y_label)}",
        "set logscale x 2",
        xrange,
        yrange,
        f"set xtics ({ticks})",
        "unset mxtics",
        "set grid linetype 1 linecolor rgb '#dddddd' linewidth 1",
        f"set bmargin at screen {(key_height + BELOW_FRAME) / height!r}",
        f"set key at screen {LEFT_MARGIN / PLOT_WIDTH!r}, screen "
        f"{(key_height - KEY_LINE / 2) / height!r} left top vertical maxcols 1 reverse Left "
        "width 2",
        "set bars small",
    ]
    point_size = 0.6 if plot_path.lower().endswith(".svg") else 0.8
    # A style per colour drawn, at least the ten hues; past them the report's
    # darker and lighter shades, so that no two series look the same.
    for index in range(max(colours, len(COLOURS))):
        lines.append(f"set style line {index + 1} linecolor rgb '{series_colour(index)}' "
                     f"linewidth 2 pointtype 7 pointsize {point_size}")
    if capacity and low_size / math.sqrt(2) < capacity < high_size * math.sqrt(2):
        # The label goes on the side of the mark with more room.
        middle = math.sqrt(low_size * high_size)
        side = "left offset 0.5,0" if capacity <= middle else "right offset -0.5,0"
        lines += [
            f"set arrow from {capacity}, graph 0 to {capacity}, graph 1 nohead "
            "dashtype 2 linecolor rgb '#888888' linewidth 1",
            f"set label {gnuplot_string('pipe capacity ' + human_size(capacity))} "
            f"at {capacity}, graph 0.04 {side} textcolor rgb '#666666'",
        ]
    lines.append("plot " + ", \\\n     ".join(plots))
    return "\n".join(lines) + "\n"
