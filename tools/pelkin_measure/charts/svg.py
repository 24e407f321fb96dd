"""Charts as SVG text, written here rather than drawn by a library: a few
hundred points on log or linear axes need no more, and the report stays one
small file that a browser shows with scripts off.

Every point is a circle of class "point" with its hover text as an SVG
<title>, which a browser shows as a tooltip without any script; the
report's script turns it into its own hover box.
"""

import math
from dataclasses import dataclass, field
from typing import Callable, List, Optional

from ..core.display import markup as escape
from ..core.sizes import human_size, power_of_two_sizes


COLOURS = ("#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b",
           "#e377c2", "#17becf", "#bcbd22", "#7f7f7f")
# Past the tenth series, the ten again in darker and then lighter shades,
# so that no two series of a report share a colour until the fiftieth.
SHADES = ((0, 0.0), (0, 0.45), (255, 0.45), (0, 0.7), (255, 0.7))


def colour(number):
    """The colour of the number-th series (from 0)."""
    base = COLOURS[number % len(COLOURS)]
    towards, share = SHADES[number // len(COLOURS) % len(SHADES)]
    channels = (int(base[at:at + 2], 16) for at in (1, 3, 5))
    return "#" + "".join(f"{round(value + (towards - value) * share):02x}" for value in channels)


WIDTH, HEIGHT = 760, 340
# A chart drawn across the page: as wide as a wide page, its text at the
# size of the small charts' where the page is that wide.
FULL = {"width": 1200, "height": 420, "full": True}
MARGIN = (64, 16, 24, 44)       # left, right, top, bottom


@dataclass
class Point:
    x: float
    y: float
    low: Optional[float] = None     # the interval drawn as a bar
    high: Optional[float] = None
    hover: str = ""
    hollow: Optional[bool] = None   # None: as its series


@dataclass
class Series:
    name: str
    points: List[Point]
    colour: str = COLOURS[0]
    line: bool = True               # joined, or points alone
    dashed: bool = False
    hollow: bool = False


@dataclass
class Axis:
    label: str
    log: bool = False
    ticks: Optional[Callable] = None    # (low, high) -> [(value, text)]
    low: Optional[float] = None         # a bound the range always includes
    high: Optional[float] = None
    extra: list = field(default_factory=list)


def size_ticks(low, high, most=12):
    """Powers of two between low and high, every k-th, as sizes."""
    return [(float(size), human_size(size)) for size in power_of_two_sizes(low, high, most)]


def decade_ticks(low, high):
    """1, 2 and 5 times powers of ten between low and high; fewer where many."""
    found = []
    for steps in ((1, 2, 5), (1,)):
        found = [mantissa * 10.0 ** e
                 for e in range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1)
                 for mantissa in steps if low <= mantissa * 10.0 ** e <= high]
        if len(found) <= 10:
            break
    if len(found) < 3:  # less than a decade or so: even steps read better
        return linear_ticks(low, high, 5)
    return [(value, f"{value:g}") for value in found]


def round_ticks(low, high, most=10):
    """Whole numbers only: rounds have no halves."""
    step = max(1, math.ceil((high - low) / most))
    # Only the multiples of step: a file's rounds may be numbered up to anything.
    return [(float(k), str(k)) for k in range(math.ceil(math.ceil(low) / step) * step,
                                              math.floor(high) + 1, step)]


def linear_ticks(low, high, most=8):
    span = high - low or abs(high) or 1.0
    raw = span / most
    step = min((mantissa * 10.0 ** math.floor(math.log10(raw)) for mantissa in (1, 2, 5, 10)
                if mantissa * 10.0 ** math.floor(math.log10(raw)) >= raw))
    first = math.ceil(low / step)
    return [(k * step, f"{k * step:g}") for k in range(first, math.floor(high / step) + 1)]


class Scale:
    """Values of one axis to pixels, with room at either end."""

    def __init__(self, values, axis, start, end):
        values = [value for value in values if value is not None
                  and (value > 0 or not axis.log)]
        values += [bound for bound in (axis.low, axis.high) if bound is not None]
        low, high = (min(values), max(values)) if values else (1.0, 2.0)
        if axis.log:
            low, high = math.log(low), math.log(high)
        if high - low < 1e-9:
            low, high = low - 0.5, high + 0.5
        pad = (high - low) * 0.05
        self.log, self.low, self.high = axis.log, low - pad, high + pad
        self.start, self.end = start, end

    def bounds(self):
        return tuple(math.exp(v) if self.log else v for v in (self.low, self.high))

    def shows(self, value):
        return value is not None and (value > 0 or not self.log)

    def __call__(self, value):
        if self.log:
            # 0 (a run of 0-byte messages, an interval down to 0) has no
            # place on a log axis: drawn at its lower edge.
            value = math.log(value) if value > 0 else self.low
        return self.start + (value - self.low) / (self.high - self.low) * (self.end - self.start)


def pixel(value):
    return f"{value:.1f}"


def frame(title, width, height, full):
    """The opening of a chart's SVG and its plot area."""
    left, right, top, bottom = MARGIN
    return [f'<svg class="chart{" full" if full else ""}" xmlns="http://www.w3.org/2000/svg" '
            f'viewBox="0 0 {width} {height}" width="{width}" height="{height}" '
            f'role="img" aria-label="{escape(title)}">',
            f'<rect x="{left}" y="{top}" width="{width - left - right}" '
            f'height="{height - top - bottom}" fill="#fff" stroke="#999"/>']


def chart(series, x_axis, y_axis, title, width=WIDTH, height=HEIGHT, dodge=False, full=False):
    """One chart: the series' points, their bars and lines, axes and grid.
    dodge: series a few pixels apart, so that one's bars do not hide another's;
    full: drawn across the page's width."""
    left, right, top, bottom = MARGIN
    xs = [value for one in series for point in one.points for value in (point.x,)]
    ys = [value for one in series for point in one.points
          for value in (point.y, point.low, point.high)]
    x = Scale(xs, x_axis, left, width - right)
    y = Scale(ys, y_axis, height - bottom, top)
    parts = frame(title, width, height, full)
    parts += axis_marks(x, x_axis, y, y_axis, width, height)
    for index, one in enumerate(series):
        shift = min(3.0, 24 / len(series)) * (index - (len(series) - 1) / 2) if dodge else 0
        parts.append(series_svg(one, x, y, shift))
    parts.append("</svg>")
    return "\n".join(parts)


def y_marks(y, y_axis, width):
    """The y axis's ticks and grid lines."""
    left, right, _, _ = MARGIN
    marks = []
    for value, text in (y_axis.ticks or (decade_ticks if y_axis.log else linear_ticks))(
            *y.bounds()):
        at = pixel(y(value))
        marks.append(f'<line x1="{left}" x2="{width - right}" y1="{at}" y2="{at}" '
                     f'stroke="#e4e4e4"/><text x="{left - 4}" y="{at}" dy="0.35em" '
                     f'text-anchor="end">{escape(text)}</text>')
    return marks


def y_label(y_axis, height):
    _, _, top, bottom = MARGIN
    return (f'<text transform="translate(14 {(top + height - bottom) / 2}) rotate(-90)" '
            f'text-anchor="middle">{escape(y_axis.label)}</text>')


def axis_marks(x, x_axis, y, y_axis, width, height):
    left, right, top, bottom = MARGIN
    marks = []
    x_ticks = (x_axis.ticks or (decade_ticks if x_axis.log else linear_ticks))(*x.bounds())
    for value, text in x_ticks:
        at = pixel(x(value))
        marks.append(f'<line x1="{at}" x2="{at}" y1="{top}" y2="{height - bottom}" '
                     f'stroke="#e4e4e4"/><text x="{at}" y="{height - bottom + 14}" '
                     f'text-anchor="middle">{escape(text)}</text>')
    marks += y_marks(y, y_axis, width)
    for value, text in x_axis.extra:
        if x.bounds()[0] < value < x.bounds()[1]:
            at = pixel(x(value))
            # The label on the side with more room.
            side = 'dx="-3" text-anchor="end"' if x(value) > (left + width - right) / 2 \
                else 'dx="3"'
            marks.append(f'<line x1="{at}" x2="{at}" y1="{top}" y2="{height - bottom}" '
                         f'stroke="#888" stroke-dasharray="4 3"/><text x="{at}" '
                         f'y="{top + 12}" {side} fill="#666">{escape(text)}</text>')
    marks.append(f'<text x="{(left + width - right) / 2}" y="{height - 6}" '
                 f'text-anchor="middle">{escape(x_axis.label)}</text>')
    marks.append(y_label(y_axis, height))
    return marks


def series_svg(one, x, y, shift=0.0):
    """A series as a group: its line, its interval bars, its points."""
    colour = escape(one.colour)
    parts = [f'<g class="series" data-name="{escape(one.name)}">']
    # A log axis has no place for 0 (a run that moved nothing): such points
    # are left out, and a bar reaching 0 ends at the frame.
    placed = [(x(point.x) + shift, y(point.y), point) for point in one.points
              if x.shows(point.x) and y.shows(point.y)]
    if one.line and len(placed) > 1:
        path = " ".join(f"{'M' if i == 0 else 'L'}{pixel(px)} {pixel(py)}"
                        for i, (px, py, _) in enumerate(placed))
        dash = ' stroke-dasharray="6 4"' if one.dashed else ""
        parts.append(f'<path d="{path}" fill="none" stroke="{colour}" '
                     f'stroke-width="1.8"{dash}/>')
    bars = [f"M{pixel(px)} {pixel(y(point.low) if y.shows(point.low) else y.start)}"
            f"V{pixel(y(point.high))}"
            for px, _, point in placed if point.low is not None and point.high is not None]
    if bars:
        parts.append(f'<path d="{"".join(bars)}" stroke="{colour}" stroke-width="1.2"/>')
    for px, py, point in placed:
        hover = escape(point.hover)
        fill = "#fff" if (one.hollow if point.hollow is None else point.hollow) else colour
        parts.append(f'<circle class="point" cx="{pixel(px)}" cy="{pixel(py)}" r="3.5" '
                     f'fill="{fill}" stroke="{colour}"><title>{hover}</title></circle>')
    parts.append("</g>")
    return "".join(parts)


def short_figure(value):
    """A figure in a few digits: 9,871 or 12.3."""
    return f"{value:,.0f}" if value >= 100 else f"{value:.3g}"


def bar_chart(groups, y_axis, title, width=FULL["width"], height=FULL["height"]):
    """Grouped bars up from 0: groups [(label, [Series])], the first point
    of each series a bar with its interval, a dashed series' bar an
    outline in its colour; each bar a "point" with its hover text."""
    left, right, top, bottom = MARGIN
    members = [one for _, group in groups for one in group]
    y = Scale([value for one in members for point in one.points[:1]
               for value in (point.y, point.high)], Axis(y_axis.label, low=0),
              height - bottom, top)
    parts = frame(title, width, height, True) + y_marks(y, y_axis, width)
    slot = (width - left - right) / len(groups)
    for number, (label, group) in enumerate(groups):
        bar = min(48.0, slot * 0.8 / len(group))
        start = left + slot * number + (slot - bar * len(group)) / 2
        parts.append(f'<text x="{pixel(left + slot * (number + 0.5))}" '
                     f'y="{height - bottom + 14}" text-anchor="middle">{escape(label)}</text>')
        for index, one in enumerate(group):
            point, at = one.points[0], start + index * bar
            colour = escape(one.colour)
            dash = ' stroke-dasharray="5 3"' if one.dashed else ""
            parts.append(
                f'<g class="series" data-name="{escape(one.name)}"><rect class="point" '
                f'x="{pixel(at + 1)}" y="{pixel(y(point.y))}" width="{pixel(bar - 2)}" '
                f'height="{pixel(max(0.0, y(0) - y(point.y)))}" '
                f'fill="{"#fff" if one.dashed else colour}" stroke="{colour}" '
                f'stroke-width="1.5"{dash}><title>{escape(point.hover)}</title></rect>')
            if point.low is not None and point.high is not None:
                parts.append(f'<path d="M{pixel(at + bar / 2)} {pixel(y(point.low))}'
                             f'V{pixel(y(point.high))}" stroke="#333" stroke-width="1.2"/>')
            top_of = y(point.high if point.high is not None else point.y)
            parts.append(f'<text x="{pixel(at + bar / 2)}" y="{pixel(top_of - 4)}" '
                         f'text-anchor="middle">{escape(short_figure(point.y))}</text></g>')
    parts += [y_label(y_axis, height), "</svg>"]
    return "\n".join(parts)


def legend(series):
    """The series' names beside their colours, as HTML that wraps."""
    items = []
    for one in series:
        dash = ' stroke-dasharray="5 3"' if one.dashed else ""
        fill = "#fff" if one.hollow else escape(one.colour)
        # A line only for a series drawn as one: points alone show as points.
        line = (f'<line x1="0" x2="28" y1="5" y2="5" stroke="{escape(one.colour)}" '
                f'stroke-width="2"{dash}/>') if one.line else ""
        items.append(f'<li><svg width="28" height="10">{line}'
                     f'<circle cx="14" cy="5" r="3.5" fill="{fill}" '
                     f'stroke="{escape(one.colour)}"/></svg> {escape(one.name)}</li>')
    return f'<ul class="legend">{"".join(items)}</ul>'
