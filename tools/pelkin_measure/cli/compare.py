"""pelkin-sweep compare: saved sweeps compared cell by cell, with the
machines and the gate."""

import argparse
import sys

from ..core.arguments import probability
from ..core.display import escaped_lines
from ..core.failure import PROG
from ..core.outputs import check_writable, refuse_inputs, write_json
from ..core.streams import print_line
from ..model.document import load_sweep
from ..compare.gate import FAILED as GATE_FAILED, add_gate_arguments, gate_lines, judge_gate
from ..compare.machines import compare_machines
from ..compare.matching import split_argument
from ..compare.result import comparison_json
from ..compare.sweeps import ALPHA, STATS, compare_sweeps
from ..render.compare_table import comparison_lines
from ..render.colour import use_colour, verdicts_painted, warning_painted
from ..render.table import FORMATS, chosen_format


def compare_main(argv):
    parser = argparse.ArgumentParser(
        prog=f"{PROG} compare", allow_abbrev=False,
        description="Compare sweeps saved with --json, cell by cell (message size, "
                    "the CPUs each end ran on, whatever the placement was called, and "
                    "variant): each file's figure (--stat), and for every "
                    "file after the first its change from A with the p-value of a "
                    "two-sided Mann-Whitney U test; '~' where p >= --alpha. Where both "
                    "files ran the reference (--reference), how far it moved, and "
                    "'not comparable' where it moved significantly and by more than "
                    "5%: the machine's state differed, and the change of vs_reference "
                    "is the one to read. Otherwise, where the throughput changed while "
                    "only the kernel's time per GiB moved and pelkin's own (user) time "
                    "did not, the same: the machine's state or the kernel differed. "
                    "A geometric-mean row covers the cells every "
                    "file has. Latency sweeps (--metric latency) compare by each run's "
                    "p50, lower being faster. FILE.json:VARIANT takes one variant of a "
                    "sweep of several pelkins, to compare with another variant of it or "
                    "with a sweep of one pelkin. An aligned table on a terminal, TSV "
                    "otherwise.")
    parser.add_argument("files", nargs="+", metavar="FILE.json[:VARIANT]")
    parser.add_argument("--json", metavar="FILE",
                        help="write the comparison as JSON to FILE ('-': standard output)")
    parser.add_argument("--format", choices=(*FORMATS, "json"), default="auto",
                        help="what standard output holds: auto (the aligned table on a "
                             "terminal, TSV otherwise), table, tsv, csv, markdown or json")
    parser.add_argument(
        "--stat", choices=STATS, default=None,
        help="the figure compared: ratio, the per-round ratios of pelkin to the "
             "reference run beside it, which cancel the host's state (the default "
             "where every file ran the reference); peak, the fastest run, tested on "
             "the runs within 10%% of it (the default otherwise); or median, tested "
             "on all runs")
    parser.add_argument(
        "--alpha", type=probability, default=ALPHA, metavar="P",
        help=f"the p-value below which a change counts as one (default: {ALPHA})")
    parser.add_argument(
        "--ignore-state", action="store_true",
        help="call a change by its test alone where the machine's state seems to have "
             "differed (the reference, or the kernel's time per GiB alone, moved), "
             "instead of 'not comparable'; the note saying so stays")
    add_gate_arguments(parser)
    history = parser.add_argument_group(
        "against the history",
        "compare --against-history URL FILE.json: for each cell of FILE, the most recent "
        "stored sweep of the same machine (the fingerprint's digest) and metric that ran "
        "the same cell (size, the CPUs of its placement, pipe size, pairs, transport, "
        "variant) in the same link state stands as A; which ones is said first")
    history.add_argument("--against-history", metavar="URL",
                         help="the store (an SQLite file's path, or postgresql://...; '' for "
                              "$PELKIN_HISTORY or the default one)")
    history.add_argument("--baseline-label", metavar="LABEL",
                         help="the most recent stored sweep of this label instead")
    history.add_argument("--since", metavar="DATE",
                         help="the first stored sweep that ran on DATE or later instead "
                              "(2027-01-04, or a time)")
    args = parser.parse_args(argv)
    if args.json == "-" and args.format != "auto":
        parser.error("--json - puts the JSON on standard output, which --format sets")
    use_colour(args.format, sys.stdout, sys.stderr)
    against = args.against_history is not None
    if not against and (args.baseline_label is not None or args.since is not None):
        parser.error("--baseline-label and --since pick from the history: "
                     "give --against-history")
    if against and len(args.files) != 1:
        parser.error("--against-history compares one file with the history")
    if not against and len(args.files) < 2:
        parser.error("compare needs at least two files")
    if args.json:
        check_writable(args.json, "the comparison to")
    sources = [split_argument(text) for text in args.files]
    inputs = [path for path, _ in sources]
    if against:
        from ..history.location import history_file
        inputs.append(history_file(args.against_history))
    refuse_inputs([("the comparison to", args.json)], inputs)
    documents = [load_sweep(path) for path, _ in sources]
    picked = None
    if against:
        # Only now: a comparison of files needs nothing of the history.
        from .history import against_history
        baseline, picked = against_history(parser, args, documents[0])
        documents.insert(0, baseline)
        sources.insert(0, ("the history", None))
        args.files.insert(0, "the history")
    machines = compare_machines(documents, args.files, args.across_machines)
    result = compare_sweeps(documents, args.files, args.stat, args.alpha,
                            args.ignore_state, [variant for _, variant in sources])
    result.machines = machines
    if args.fail_on_slower is not None or args.fail_on_costlier is not None:
        result.gate = judge_gate(result, args.fail_on_slower, args.fail_on_costlier)
    # Where the JSON is on standard output, the lines beside it go to
    # standard error, so that what a script reads parses.
    beside = sys.stderr if args.json == "-" or args.format == "json" else None
    if picked is not None:
        result.history = picked
        for line in escaped_lines(picked.lines):
            print_line(f"# {line}", beside)
    for warning in escaped_lines(result.warnings):
        print(f"{PROG}: {warning_painted('warning:')} {warning}", file=sys.stderr)
    if args.json or args.format == "json":
        written = comparison_json(result)
    if args.json:
        write_json(args.json, written, "the comparison to")
    if args.format == "json":
        write_json("-", written, "the comparison to")
    elif args.json != "-":
        rendering = chosen_format(args.format, sys.stdout)
        for line in comparison_lines(result, rendering):
            print_line(line)
        if rendering == "table":
            # The ratios in words follow the aligned table alone.
            from ..render.summary import compare_ratios, ratio_line
            summary = [ratio_line(entry) for entry in compare_ratios(result)]
            for line in ([""] if summary else []) + summary:
                print_line(verdicts_painted(line))
    if result.gate is not None:
        for line in gate_lines(result.gate, result.metric == "latency"):
            print_line(line, beside)
        if result.gate.failed:
            return GATE_FAILED
    return 0
