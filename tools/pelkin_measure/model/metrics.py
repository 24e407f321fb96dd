"""The sweep's metric (--metric): throughput, or the round-trip latency
of pelkin-latency, whose runs keep their percentiles and whose cells
hold the medians across rounds of p50, p99 and p99.9."""

METRICS = ("throughput", "latency")


# What pelkin-latency reports of a run, in µs: a latency sweep's run holds
# every one, as its readers take them. Here rather than with the document,
# so that reading a command line loads no document.
LATENCY_FIGURES = ("min", "p50", "p90", "p99", "p99.9", "max", "mean")


# The figures of pelkin-latency's report line after size and round trips.
REPORT_FIGURES = LATENCY_FIGURES


# Those a cell summarises across rounds; the first is also paired.
CELL_FIGURES = ("p50", "p99", "p99.9")


def add_arguments(parser):
    """The sweep's option for this metric."""
    parser.add_argument(
        "--metric", choices=METRICS, default="throughput",
        help="what a run measures: throughput, pelkin's MiB/s (the default), or "
             "latency, the round trips of pelkin-latency (beside pelkin) with their "
             "p50, p99 and p99.9 in µs")


def check_arguments(parser, args):
    """A usage error for what a latency sweep does not do; the raw pipe
    reference, on by default, is one for throughput."""
    if args.metric != "latency":
        return
    if 0 in args.sizes:
        # pelkin-latency needs a byte to send back; caught here, before any run.
        parser.error("argument --sizes: size 0 with --metric latency, whose round "
                     "trips need at least 1 byte")
    for given, option in ((args.reference, "--reference"), (args.pipe_sizes, "--pipe-size"),
                          (args.pairs != [1], "--pairs")):
        if given:
            parser.error(f"argument {option}: not with --metric latency, whose "
                         "sweeps it does not handle")
    args.reference = False
