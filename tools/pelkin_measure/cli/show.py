"""pelkin-sweep show: a saved sweep's table again, with its context lines,
or with --runs every run it made; an aligned table on a terminal, TSV
otherwise, as the sweep itself prints (cli/showing)."""

import argparse
import sys

from ..core.failure import PROG
from ..core.streams import print_line
from ..render.colour import use_colour
from ..render.table import FORMATS, chosen_format


def show_main(argv):
    parser = argparse.ArgumentParser(
        prog=f"{PROG} show", allow_abbrev=False,
        description="Print sweeps saved with --json again: the context lines and the "
                    "table, an aligned table on a terminal and TSV otherwise, as the "
                    "sweep printed it, with the summary of its warnings on standard "
                    "error. --runs lists every run instead.")
    parser.add_argument("files", nargs="+", metavar="FILE.json")
    parser.add_argument("--runs", action="store_true",
                        help="every run, in the order run: its cell, round, program, "
                             "MiB/s (p50 and p99 in µs for a latency sweep), CPU time "
                             "and context switches")
    parser.add_argument("--verbose", action="store_true",
                        help="every cell's warnings in full after their summary")
    parser.add_argument("--format", choices=(*FORMATS, "json"), default="auto",
                        help="what standard output holds: auto (the aligned table on a "
                             "terminal, TSV otherwise), table, tsv, csv, markdown, or json "
                             "(the sweep as read)")
    args = parser.parse_args(argv)
    if args.format == "json" and len(args.files) > 1:
        parser.error("--format json shows one file")
    rendering = chosen_format(args.format, sys.stdout)
    use_colour(args.format, sys.stdout, sys.stderr)
    # Only now: its --help and a usage error need no document, table nor warnings.
    from .showing import show_file
    for index, path in enumerate(args.files):
        if index:
            print_line()
        show_file(path, args, rendering)
    return 0
