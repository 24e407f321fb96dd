"""The link survey (pelkin-sweep system --links) as a person reads it: a
triangle of the pairs of CPUs, sender by row and receiver by column, each
holding its two probes in thousands of MiB/s and marked by the state they
met, then the fast and the changed pairs named in a line each."""

from ..core.cpus import format_cpus
from ..stats.links import CHANGED, FAST

MARKS = {FAST: "*", CHANGED: "~"}


def thousands(figure):
    return f"{figure / 1000:.0f}"


def figures_text(pair):
    return "/".join(thousands(figure) for figure in pair.figures)


def legend(survey):
    split = survey.split
    if split.threshold is None:
        low = min(min(pair.figures) for pair in survey.pairs)
        high = max(max(pair.figures) for pair in survey.pairs)
        return (f"no clear gap between the probes ({low:,.0f}-{high:,.0f} MiB/s): every pair "
                "met one state of the link")
    return (f"* fast link in both probes, ~ changed between the two, unmarked slow link "
            f"(nothing probed between {split.slow_top:,.0f} and {split.fast_bottom:,.0f} MiB/s)")


def named(pairs, state, what):
    found = [pair.cpus for pair in pairs if pair.state == state]
    if not found:
        return []
    return [f"{what}: {len(found)} of {len(pairs)} pairs: {' '.join(found)}"]


def fast_groups(pairs):
    """The CPUs that fast links join, each group ordered, in the order of
    their lowest CPU. On the test machine the fast pairs came as such groups
    (1, 2, 5, 6 and 9 fast among themselves), as if each were one cache of
    the host's at the moment."""
    group_of = {}
    for pair in pairs:
        if pair.state != FAST:
            continue
        joined = group_of.get(pair.sender, {pair.sender}) | group_of.get(pair.receiver,
                                                                       {pair.receiver})
        for cpu in joined:
            group_of[cpu] = joined
    groups = {tuple(sorted(group)) for group in group_of.values()}
    return sorted(groups)


def link_table_lines(survey):
    """The survey's lines, header, table and the pairs named."""
    pairs = {(pair.sender, pair.receiver): pair for pair in survey.pairs}
    rows, columns = survey.cpus[:-1], survey.cpus[1:]
    # Each column: the figures right-aligned, then the pair's mark or a space.
    width = max(len(figures_text(pair)) for pair in survey.pairs)
    width = max(width, *(len(str(cpu)) for cpu in columns))
    label = max(len(str(cpu)) for cpu in rows)

    def cell(sender, receiver):
        if receiver <= sender:
            return " " * (width + 1)
        pair = pairs[sender, receiver]
        return f"{figures_text(pair):>{width}}{MARKS.get(pair.state, ' ')}"

    lines = [f"links: every pair of CPUs {format_cpus(survey.cpus)} probed twice, "
             f"{survey.probe_ms:g} ms each, in {survey.seconds:.1f} s; sender by row, "
             "receiver by column, MiB/s of the two probes in thousands",
             legend(survey),
             " " * label + "".join(f"  {cpu:>{width}} " for cpu in columns).rstrip()]
    lines += [(f"{sender:>{label}}" + "".join(f"  {cell(sender, receiver)}"
                                             for receiver in columns)).rstrip()
              for sender in rows]
    if survey.split.threshold is not None:
        lines += named(survey.pairs, FAST, "fast link now")
        groups = fast_groups(survey.pairs)
        if groups:
            lines.append("CPUs joined by fast links: "
                         + "; ".join(format_cpus(group) for group in groups))
    lines += named(survey.pairs, CHANGED, "changed between the two probes")
    return lines
