"""pelkin-sweep system: this machine's fingerprint and what in it makes
figures move. It reads and changes nothing; its status is 0 with
warnings too."""

import argparse
import os
import sys

from ..core.arguments import bounded
from ..core.failure import PROG, report_error
from ..core.outputs import check_writable, write_json
from ..core.streams import print_line
from ..machine.advice import DEFAULT_SAMPLE, look, render
from ..machine.host import Host


seconds = bounded(float, lambda value: 0 <= value <= 60, "a number of seconds up to 60",
                  "seconds")


def system_main(argv):
    parser = argparse.ArgumentParser(
        prog=f"{PROG} system", allow_abbrev=False,
        description="Show this machine's fingerprint, as every sweep records it, and warn "
                    "about what makes figures move: a governor other than performance, "
                    "boost, no isolated CPUs, steal time, SMT siblings of the default "
                    "placement, autogroup, a CPU quota, load where a sweep would run, a "
                    "hypervisor. Each warning names the setting and how to change it; "
                    "nothing is changed. Exit status 0, with warnings too.")
    parser.add_argument("--json", metavar="FILE",
                        help="also write it all as JSON to FILE ('-': standard output "
                             "alone)")
    parser.add_argument("--sample", type=seconds, default=DEFAULT_SAMPLE,
                        metavar="SECONDS",
                        help="how long to watch the CPUs' steal and busy time "
                             f"(default: {DEFAULT_SAMPLE})")
    parser.add_argument("--root", metavar="DIR",
                        help="read DIR/proc and DIR/sys in place of /proc and /sys: a "
                             "copy of another machine's, or a test's")
    args = parser.parse_args(argv)
    root = args.root
    if root is not None and not os.path.isdir(root):
        parser.error(f"argument --root: no folder {root}")
    host = Host(os.path.join(root, "proc"), os.path.join(root, "sys")) if root else Host()
    try:
        if args.json:
            check_writable(args.json, "the fingerprint to")
        document = look(host, args.sample)
        if args.json:
            write_json(args.json, document, "the fingerprint to")
            if args.json == "-":
                return 0
        for line in render(document):
            print_line(line)
    except OSError as failure:
        report_error(f"cannot write {failure.filename}: {failure.strerror}")
        return 1
    sys.stdout.flush()
    return 0
