"""pelkin-sweep plot: saved sweeps drawn with gnuplot."""

import argparse

from ..core.arguments import parse_plot_file
from ..core.failure import PROG
from ..core.outputs import check_writable, refuse_inputs


def plot_main(argv):
    parser = argparse.ArgumentParser(
        prog=f"{PROG} plot", allow_abbrev=False,
        description="Draw sweeps saved with --json with gnuplot: one series per "
                    "file, variant and placement, named by the sweep's label, the "
                    "placement and its CPUs and the version where the series differ "
                    "in it, the 95% interval as error bars (none below 6 runs, and "
                    "the legend says so), log axes and a mark at the pipe's default "
                    "capacity; the legend below the frame. The title holds the "
                    "context that all the sweeps share. Latency sweeps get two "
                    "series, p50 and p99 (dashed), in µs.")
    parser.add_argument("files", nargs="+", metavar="FILE.json")
    parser.add_argument("-o", "--output", required=True, type=parse_plot_file,
                        metavar="FILE", help="the picture to write (.svg or .png)")
    axis = parser.add_mutually_exclusive_group()
    axis.add_argument("--log-y", dest="log_y", action="store_true", default=True,
                      help="a logarithmic throughput axis (the default)")
    axis.add_argument("--linear-y", dest="log_y", action="store_false",
                      help="a linear throughput axis from 0")
    args = parser.parse_args(argv)
    check_writable(args.output, "the plot to")
    refuse_inputs([("the plot to", args.output)], args.files)
    # Only now: its --help and a usage error need neither documents nor charts.
    from ..model.document import load_sweep, sweep_name
    from ..charts.gnuplot import plot_documents
    documents = [load_sweep(path) for path in args.files]
    plot_documents(documents, [sweep_name(document, path)
                               for document, path in zip(documents, args.files)],
                   args.output, args.log_y)
    return 0
