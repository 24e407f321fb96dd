"""pelkin-sweep report: saved sweeps as one HTML file."""

import argparse

from ..core.failure import PROG
from ..core.outputs import check_writable
from ..html.report import write_report


def report_main(argv):
    parser = argparse.ArgumentParser(
        prog=f"{PROG} report", allow_abbrev=False,
        description="Write sweeps saved with --json (and pelkin-latency --json files) as "
                    "one HTML file that needs nothing else: the context of each file "
                    "and what differs, the curve with the reference's beside it, the "
                    "ratios, compare's table for several files, every run by round, "
                    "the machine's drift over the sweep, and a latency file's "
                    "histogram; values on hover where scripts run.")
    parser.add_argument("files", nargs="+", metavar="FILE.json")
    parser.add_argument("-o", "--output", required=True, metavar="FILE.html",
                        help="the report to write ('-': standard output)")
    args = parser.parse_args(argv)
    check_writable(args.output, "the report to")
    write_report(args.files, args.output)
    return 0
