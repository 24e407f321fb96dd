"""pelkin-sweep report --history: a history's cells over time, one chart a
cell (its size, CPUs and the dimensions that vary), one series a machine
and link state: each stored sweep's median with its 95% interval, and a
mark where the version or the kernel changed on a machine."""

import datetime
from dataclasses import replace

from ..core.display import markup as escape
from ..core.failure import PROG, MeasureError
from ..core.outputs import write_output
from ..core.sizes import human_size
from ..stats.links import STATE_NAMES
from ..stats.summary import summarize
from ..charts import svg
from ..history import select
from .report import REPORT_TO, page

# More charts than this read as a wall: the filters pick fewer.
MOST_CHARTS = 60


def moment(when):
    """A stored time as seconds since the epoch; one without an offset is UTC."""
    parsed = datetime.datetime.fromisoformat(when.replace("Z", "+00:00"))
    if parsed.tzinfo is None:
        parsed = parsed.replace(tzinfo=datetime.timezone.utc)
    return parsed.timestamp()


def date_ticks(low, high, most=6):
    """Evenly spaced times inside the frame, as dates, or with hours where
    they span under three days."""
    shown = "%Y-%m-%d" if high - low > 3 * 86400 else "%m-%d %H:%M"
    step = (high - low) / most or 1.0
    return [(low + k * step, datetime.datetime.fromtimestamp(
        low + k * step, datetime.timezone.utc).strftime(shown)) for k in range(1, most)]


def date_text(at):
    return datetime.datetime.fromtimestamp(at, datetime.timezone.utc).strftime(
        "%Y-%m-%d %H:%M UTC")


def cell_title(cell, further):
    parts = [human_size(cell.size), cell.cpus]
    parts += [f"{name} {getattr(cell, name)}" for name in further]
    return " ".join(parts)


def series_of(found, metric, palette):
    """(series, marks) of one cell's CellRuns: a series per machine and
    state, a mark per change of version or kernel on a machine."""
    unit = "µs p50" if metric == "latency" else "MiB/s"
    grouped, marks, last = {}, [], {}
    for runs in found:
        sweep = runs.sweep
        summary = summarize(runs.figures)
        state = STATE_NAMES.get(runs.cell.state, runs.cell.state)
        name = f"{sweep.machine or 'no fingerprint'}, {state}"
        low, high = summary.ci_low, summary.ci_high
        interval = f" ({low:.1f}-{high:.1f})" if low is not None else ""
        grouped.setdefault(name, []).append(svg.Point(
            moment(sweep.when), summary.median, low, high,
            f"sweep {sweep.id}, {sweep.when}, {sweep.label or 'no label'}, "
            f"{sweep.version or 'version unknown'}, kernel {sweep.kernel or 'unknown'}: "
            f"{summary.median:.1f} {unit}{interval}, {summary.runs} runs"))
        before = last.get(sweep.machine)
        if before is not None:
            changed = [f"{what} {getattr(sweep, what) or '?'}" for what in ("version", "kernel")
                       if getattr(before, what) != getattr(sweep, what)]
            if changed:
                marks.append((moment(sweep.when), ", ".join(changed)))
        last[sweep.machine] = sweep
    series = [svg.Series(name, sorted(points, key=lambda point: point.x), palette(name))
              for name, points in grouped.items()]
    return series, list(dict.fromkeys(marks))


class Palette:
    """A colour a series name, the same in every chart."""

    def __init__(self):
        self.given = {}

    def __call__(self, name):
        return self.given.setdefault(name, svg.COLOURS[len(self.given) % len(svg.COLOURS)])


def charts(store, args):
    """[(title, chart, series, marks)] of the cells the filters keep."""
    sizes = [args.size] if args.size is not None else store.sizes()
    filters = select.Filters(machine=args.machine, since=args.since)
    cells = {}
    for size in sizes:
        for runs in select.cell_across_time(store, size, args.placement, args.transport,
                                            filters):
            if runs.sweep.metric == args.metric:
                cells.setdefault(replace(runs.cell, state=""), []).append(runs)
    if len(cells) > MOST_CHARTS:
        raise MeasureError(f"history {store.shown}: {len(cells)} cells to draw, more than "
                           f"{MOST_CHARTS}: pick some with --size, --placement, --transport "
                           "or --machine")
    further = [name for name in ("variant", "pipe_size", "pairs", "transport")
               if len({getattr(cell, name) for cell in cells}) > 1]
    palette, drawn = Palette(), []
    unit = "p50 round trip, µs" if args.metric == "latency" else "median MiB/s"
    for cell, found in cells.items():
        series, marks = series_of(found, args.metric, palette)
        title = cell_title(cell, further)
        chart = svg.chart(series, svg.Axis("when it ran (UTC)", ticks=date_ticks, extra=marks),
                          svg.Axis(unit, log=False, low=0.0), title)
        drawn.append((title, chart, series, marks))
    return drawn


def render(store, args):
    drawn = charts(store, args)
    if not drawn:
        raise MeasureError(f"history {store.shown}: no {args.metric} runs to draw"
                           + "".join(f", {name} {value}" for name, value in (
                               ("size", args.size and human_size(args.size)),
                               ("placement", args.placement), ("transport", args.transport),
                               ("machine", args.machine), ("since", args.since)) if value))
    title = f"{PROG} report: the history {store.shown}"
    parts = [f"<h1>{escape(title)}</h1>",
             "<p>Each point is one stored sweep's median of the cell's counted runs with its "
             "95% interval; a series is one machine (its fingerprint's digest) in one link "
             "state. A dashed line marks a sweep whose version or kernel differs from the "
             "one before it on the same machine.</p>"]
    for caption, chart, series, marks in drawn:
        parts.append(f"<figure><figcaption>{escape(caption)}</figcaption>{chart}"
                     f"{svg.legend(series)}</figure>")
        parts += [f'<p class="note">{escape(date_text(at))}: {escape(text)}</p>'
                  for at, text in marks]
    return page(title, "\n".join(parts))


def write_trend(store, args, output):
    write_output(output, render(store, args), REPORT_TO)
