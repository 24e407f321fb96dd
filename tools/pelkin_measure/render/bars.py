"""The bar chart of a sweep's medians under its table on a terminal."""

import sys


def render_bars(bars, width):
    """One bar per (label, value), the largest spanning what the width allows.
    A label is a list of words, the size first: each word stands in a column
    of its own, so that sizes line up however long the words after them.

    The last column stays free: some terminals wrap a line that fills it.
    """
    if not bars:
        return []
    words = [label for label, _ in bars]
    widths = [max(len(label[column]) for label in words if column < len(label))
              for column in range(max(map(len, words)))]
    labels = [" ".join([label[0].rjust(widths[0])]
                       + [word.ljust(widths[column + 1])
                          for column, word in enumerate(label[1:])]).rstrip()
              for label in words]
    values = [f"{value:.1f}" for _, value in bars]
    label_width = max(map(len, labels))
    value_width = max(map(len, values))
    room = max(1, width - label_width - value_width - 3)
    top = max(value for _, value in bars)
    block = "█"
    try:
        block.encode(sys.stdout.encoding or "ascii")
    except (UnicodeEncodeError, LookupError):
        block = "#"
    lines = []
    for label, text, (_, value) in zip(labels, values, bars):
        length = round(room * value / top) if top > 0 else 0
        lines.append(f"{label:<{label_width}} {text:>{value_width}} "
                     f"{block * length}".rstrip())
    return lines
