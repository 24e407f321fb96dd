"""The sweep itself (pelkin-sweep without a command): its command line
read, its version said; what measures is in measure, loaded only once the
command line asks for a sweep, so that --help and a usage error load the
parser alone."""

import os

from ..core.failure import PROG
from ..run.programs import locate_programs
from .options import SOURCE_TOOLS, default_pelkin, parse_args


def version_text(pelkin, timeout):
    """What a pelkin says its version is, after its name."""
    from ..run.runner import program_version
    version = program_version(pelkin, timeout)
    if version == "unknown":
        return f"(version unknown: {pelkin} does not report one)"
    return " ".join(version.split()[1:])


def print_version(args, home):
    """The sweep's own version, which is that of the pelkin it comes with,
    and where --pelkin names another, the version of each one measured,
    labelled: the two need not be one."""
    # Unlabelled variants are labelled by their paths, said once.
    measured = [("" if label == path else label, locate_programs(path)[0])
                for label, path in args.pelkin]
    own = os.path.abspath(default_pelkin(home))
    if [os.path.abspath(pelkin) for _, pelkin in measured] == [own]:
        print(f"{PROG} {version_text(own, args.timeout)}")
        return 0
    if os.path.exists(own):
        print(f"{PROG} {version_text(own, args.timeout)}")
    else:
        print(f"{PROG} (version unknown: no pelkin of its own at {own})")
    from ..run.runner import program_version
    for label, pelkin in measured:
        version = program_version(pelkin, args.timeout)
        print(f"measured{f' {label}' if label else ''} {pelkin}: "
              + (version if version != "unknown" else "version unknown"))
    return 0


def sweep_main(argv, home=None):
    home = home or SOURCE_TOOLS
    args = parse_args(argv, home)
    if args.version:
        return print_version(args, home)
    from .measure import measure
    return measure(args, argv)
