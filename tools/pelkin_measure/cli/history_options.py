"""The options that name a history and pick from it, shared by history's
own commands, compare --against-history and report --history. Nothing
of the history is imported until a command uses one: compare and report
of files need none of it."""

from ..model.metrics import METRICS

SINCE_HELP = "sweeps that ran on DATE or later (2027-01-04, or a time: 2027-01-04T09:00+01:00)"


def add_cell_arguments(parser):
    """Which cell's runs, of which sweeps: show's and the trend's filters."""
    parser.add_argument("--placement", metavar="P",
                        help="a placement's name or its CPUs as a sweep shows them (2:3)")
    parser.add_argument("--transport", metavar="T", help="pelkin-transport's transport")
    parser.add_argument("--machine", metavar="DIGEST",
                        help="one machine's sweeps (its digest, or its first digits)")
    parser.add_argument("--since", metavar="DATE", help=SINCE_HELP)
    parser.add_argument("--metric", choices=METRICS, default=METRICS[0],
                        help=f"the sweeps' metric (default: {METRICS[0]})")


def read_since(parser, args):
    """args.since (where the command has one) as the store's UTC text, or
    a usage error."""
    from ..history.select import since_text
    if getattr(args, "since", None) is not None:
        try:
            args.since = since_text(args.since)
        except ValueError as error:
            parser.error(f"argument --since: {error}")
