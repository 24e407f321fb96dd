"""The transport as a dimension of the sweep (--transport): the same checked
message stream through a FIFO, an anonymous pipe, a UNIX socket, TCP over
loopback, vmsplice, a ring in shared memory (its ends sleeping on
semaphores, spinning, or spinning a little before they sleep on a futex) or
a POSIX message queue, carried by pelkin-transport (found beside each
pelkin) in place of pelkin.

A size the system refuses a transport (a message queue's limits: the
program exits with REFUSED_STATUS) makes that cell refused, with the reason
the program gave, and the sweep goes on without it.

A cell's transports run back to back in each round, as its variants do, and
every transport's figure is paired with the fifo transport's of the same
cell and round (vs_fifo): pelkin-transport's own FIFO, which does the same
work through the kernel path pelkin measures. Without --transport the sweep
runs pelkin as it always has, and its cells' transport is "" ("-" in the
table). With several --pelkin variants, each variant's pelkin-transport
carries every transport, and vs_first pairs a transport with the same
transport of the first variant. A latency sweep passes the transport to
pelkin-latency (--transport NAME), which carries it itself.
"""

from ..core.arguments import argument_type
from .cell_records import RefusedCell


TRANSPORT_NAME = "pelkin-transport"
TRANSPORTS = ("fifo", "pipe", "unix", "tcp", "vmsplice", "shm", "spin", "futex", "mq")
BASE = "fifo"
# pelkin-transport's and pelkin-latency's exit status where the system
# refuses what was asked (a message larger than a queue may hold).
REFUSED_STATUS = 3


def parse_transports(text):
    """--transport: names of TRANSPORTS, comma-separated, each at most once,
    or 'all'; in the order given."""
    if text.strip() == "all":
        return list(TRANSPORTS)
    names = []
    for item in (part.strip() for part in text.split(",")):
        if item == "all":
            raise ValueError(f"invalid transport list {text!r}: all stands alone, for every "
                             "transport, and is not one of a list")
        if item not in TRANSPORTS:
            raise ValueError(f"invalid transport {item!r}: expected "
                             f"{', '.join(TRANSPORTS)} or all")
        if item in names:
            raise ValueError(f"invalid transport list {text!r}: {item} given more than once")
        names.append(item)
    return names


def add_arguments(parser):
    """The sweep's option for this dimension."""
    parser.add_argument(
        "--transport", dest="transports", type=argument_type(parse_transports),
        metavar="LIST",
        help="carry the stream with pelkin-transport (beside each pelkin) instead of "
             "pelkin, through each of these, comma-separated: " + ", ".join(TRANSPORTS)
             + " or all; the transports of a cell run back to back in every round, and "
               "vs_fifo is each one's per-round ratio to fifo; a size the system refuses "
               "a transport is shown refused, with the reason, and the sweep goes on; "
               "with --metric latency, pelkin-latency carries each and vs_fifo is of p50 "
               "(default: pelkin itself)")


def check_arguments(args):
    """No --transport: pelkin itself (or pelkin-latency as it always ran)."""
    args.transports = args.transports or [""]


def refused_entry(cell, reason):
    """What a sweep's document keeps of a cell refused: its dimensions and why."""
    return RefusedCell(**cell.values(), cpus="+".join(pair.cpus_text() for pair in cell.pairs),
                       reason=reason)
