"""pelkin-sweep report: saved sweeps as one HTML file."""

import argparse

from ..core.arguments import argument_type
from ..core.failure import PROG
from ..core.sizes import parse_size
from ..core.outputs import check_writable, refuse_inputs
from ..html.report import write_report
from .history_options import add_cell_arguments, read_since


def report_main(argv):
    parser = argparse.ArgumentParser(
        prog=f"{PROG} report", allow_abbrev=False,
        description="Write sweeps saved with --json (and pelkin-latency --json files) as "
                    "one HTML file that needs nothing else: the context of each file "
                    "and what differs, the curve with the reference's beside it, the "
                    "ratios, compare's table for several files, every run by round, "
                    "the machine's drift over the sweep, and a latency file's "
                    "histogram; values on hover where scripts run.")
    parser.add_argument("files", nargs="*", metavar="FILE.json")
    parser.add_argument("-o", "--output", required=True, metavar="FILE.html",
                        help="the report to write ('-': standard output)")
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
    check_writable(args.output, "the report to")
    if args.history is not None:
        from ..history.location import history_file
        refuse_inputs([("the report to", args.output)], [history_file(args.history)])
    refuse_inputs([("the report to", args.output)], args.files)
    if args.history is not None:
        return report_history(parser, args)
    write_report(args.files, args.output)
    return 0


def report_history(parser, args):
    # Only now: a report of files needs nothing of the history.
    from ..history.location import given_url
    from ..history.store import Store
    from ..html.trend import write_trend
    read_since(parser, args)
    with Store.open(given_url(args.history), create=False) as store:
        write_trend(store, args, args.output)
    return 0
