"""pelkin-sweep report: saved sweeps as one HTML file."""

import argparse
import sys

from ..core.arguments import argument_type, percentage
from ..core.failure import PROG
from ..core.sizes import parse_size
from ..core.outputs import check_writable, refuse_inputs
from ..core.streams import print_line
from .history_options import add_cell_arguments, read_since


def report_main(argv):
    parser = argparse.ArgumentParser(
        prog=f"{PROG} report", allow_abbrev=False,
        description="Write sweeps saved with --json (and pelkin-latency --json files) as "
                    "one HTML file that needs nothing else, the answer first: a summary "
                    "(what was measured, each series' median a size, the ratios of "
                    "variants, transports and files, compare's verdicts and the gate's), "
                    "the curve (bars where one size was measured) with the reference's "
                    "beside it, compare's table for several files, the ratios, every run "
                    "by round, the machine's drift over the sweep, a latency file's "
                    "histogram, and each file's machine and settings last, folded; values "
                    "on hover where scripts run.")
    parser.add_argument("files", nargs="*", metavar="FILE.json")
    parser.add_argument("-o", "--output", required=True, metavar="FILE.html",
                        help="the report to write ('-': standard output)")
    gate = parser.add_argument_group(
        "the gate", "compare's regression gate over the files, its result at the top of "
        "the report and on standard error; the report is written whole either way, and "
        "the status is 3 where the gate failed, as compare's")
    gate.add_argument("--fail-on-slower", type=percentage, metavar="PCT",
                      help="where a cell of a later file is significantly slower than A's "
                           "by more than PCT percent")
    gate.add_argument("--fail-on-costlier", type=percentage, metavar="PCT",
                      help="where a cell of a later file spends significantly more CPU "
                           "time per GiB than A's by more than PCT percent")
    gate.add_argument("--across-machines", action="store_true",
                      help="gate files of different machines (by the machine digest of "
                           "their fingerprints); without it the gate refuses them with "
                           "status 2, as compare does")
    trend = parser.add_argument_group(
        "the trend of a history",
        "report --history URL [filters] -o trend.html: in place of files, the cells of a "
        "history over time, one chart a cell, one series a machine and link state: each "
        "stored sweep's median and 95% interval, with each change of version or kernel "
        "marked")
    trend.add_argument("--history", metavar="URL",
                       help="the store (an SQLite file's path, or postgresql://...; '' for "
                            "$PELKIN_HISTORY or the default one)")
    trend.add_argument("--size", type=argument_type(parse_size), metavar="SIZE",
                       help="one message size (4096, 4K)")
    add_cell_arguments(trend)
    args = parser.parse_args(argv)
    if args.history is None and not args.files:
        parser.error("give the files to report on, or --history URL")
    if args.history is not None and args.files:
        parser.error("--history reports on a history, not on files")
    thresholds = None
    if args.fail_on_slower is not None or args.fail_on_costlier is not None:
        if args.history is not None or len(args.files) < 2:
            parser.error("the gate compares files: give two or more")
        thresholds = (args.fail_on_slower, args.fail_on_costlier)
    elif args.across_machines:
        parser.error("--across-machines is the gate's: give --fail-on-slower or "
                     "--fail-on-costlier")
    check_writable(args.output, "the report to")
    if args.history is not None:
        return report_history(parser, args)
    refuse_inputs([("the report to", args.output)], args.files)
    # Only now: its --help and a usage error need no page, nor the gate.
    from ..compare.gate import FAILED as GATE_FAILED
    from ..html.report import write_report
    gate = write_report(args.files, args.output, thresholds, args.across_machines)
    if gate is None:
        return 0
    # Standard output may be the page itself.
    for line in gate["lines"]:
        print_line(line, sys.stderr)
    return GATE_FAILED if gate["failed"] else 0


def report_history(parser, args):
    # Only now: a report of files needs nothing of the history.
    from ..history.location import given_url, history_file
    from ..history.store import Store
    from ..html.trend import write_trend
    refuse_inputs([("the report to", args.output)], [history_file(args.history)])
    read_since(parser, args)
    with Store.open(given_url(args.history), create=False) as store:
        write_trend(store, args, args.output)
    return 0
