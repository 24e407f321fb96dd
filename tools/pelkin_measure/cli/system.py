"""pelkin-sweep system: this machine's fingerprint and what in it makes
figures move. It reads and changes nothing; its status is 0 with
warnings too. With --links it also probes the link between every pair of
CPUs, holding their locks while it does."""

import argparse
import os
import sys

from ..core.arguments import bounded, probe_time
from ..core.failure import PROG, report_error
from ..core.outputs import check_writable, write_json
from ..core.streams import print_line
from ..machine.advice import DEFAULT_SAMPLE, look, render
from ..machine.cpulock import CpuLocks
from ..machine.host import Host, allowed_cpus

# Probes this short still tell the link's states apart (run/link_survey
# says how that was found), so that every pair of 15 CPUs, twice, takes
# about 1.5 s.
DEFAULT_LINK_PROBE_MS = 2


seconds = bounded(float, lambda value: 0 <= value <= 60, "a number of seconds up to 60",
                  "seconds")


def system_main(argv, home=None):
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
    parser.add_argument("--links", action="store_true",
                        help="also probe the link between every pair of CPUs this process "
                             "may use, twice, one pair at a time, with each CPU's lock "
                             "held, and show it as a table that marks the fast pairs")
    parser.add_argument("--probe-time", type=probe_time, metavar="MS",
                        help="with --links: how long each probe runs (default: "
                             f"{DEFAULT_LINK_PROBE_MS:g})")
    parser.add_argument("--pelkin", metavar="PATH",
                        help="with --links: the pelkin beside which pelkin-probe is found "
                             "(default: the one this command comes with)")
    args = parser.parse_args(argv)
    root = args.root
    if root is not None and not os.path.isdir(root):
        parser.error(f"argument --root: no folder {root}")
    if args.links and root is not None:
        parser.error("argument --links: it probes this machine's CPUs, not with --root")
    for given, option in ((args.probe_time, "--probe-time"), (args.pelkin, "--pelkin")):
        if given is not None and not args.links:
            parser.error(f"argument {option}: only with --links")
    host = Host(os.path.join(root, "proc"), os.path.join(root, "sys")) if root else Host()
    try:
        if args.json:
            check_writable(args.json, "the fingerprint to")
        # Found before anything is measured, so that a missing one is said at once.
        probe = find_probe(args.pelkin, home) if args.links else None
        document = look(host, args.sample)
        table = []
        if probe:
            table = link_lines(probe, args.probe_time or DEFAULT_LINK_PROBE_MS, argv, document)
        if args.json:
            write_json(args.json, document, "the fingerprint to")
            if args.json == "-":
                return 0
        lines = render(document)
        # The link table before the count of warnings, which ends the output.
        for line in lines[:-1] + table + lines[-1:]:
            print_line(line)
    except OSError as failure:
        # Outputs and the machine's files fail with messages of their own;
        # what comes here is what the system refused otherwise (a probe
        # that cannot start): said as it is, never as a write of no file.
        where = f"{failure.filename}: " if failure.filename else ""
        report_error(f"{where}{failure.strerror or failure}")
        return 1
    sys.stdout.flush()
    return 0


def find_probe(pelkin, home):
    from ..run.programs import default_pelkin, locate_probe, locate_programs
    pelkin = locate_programs(pelkin or default_pelkin(home))[0]
    return locate_probe(pelkin, "--links")


def link_lines(probe, milliseconds, argv, document):
    """The link survey's table, its figures put into the document."""
    from ..render.link_table import link_table_lines
    from ..run.link_survey import survey_links
    cpus = allowed_cpus()
    locks = CpuLocks(" ".join([PROG, "system", *argv])).acquire(
        cpus, notify=lambda text: print(f"{PROG}: {text}", file=sys.stderr, flush=True))
    try:
        survey = survey_links(probe, cpus, milliseconds)
    finally:
        locks.release()
    document["links"] = survey.as_json()
    return link_table_lines(survey)
