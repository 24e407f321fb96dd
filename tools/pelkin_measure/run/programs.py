"""Finding the programs a sweep runs: pelkin, and those found beside it
(its receiver pelkin_sink, the raw pipe reference, pelkin-latency, the
link's probe pelkin-probe)."""

import hashlib
import os
import shutil

from ..core.failure import MeasureError


SINK_NAME = "pelkin_sink"
REFERENCE_NAME = "pelkin_raw_pipe"
PROBE_NAME = "pelkin-probe"


# The folder of pelkin-sweep in the source tree. Installed, the script
# passes its own folder, which holds the pelkin it measures by default.
SOURCE_TOOLS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def default_pelkin(home=None):
    """The pelkin beside the script in home (by default, the source
    tree's): installed, or the source tree's build."""
    home = home or SOURCE_TOOLS
    installed = os.path.join(home, "pelkin")
    if os.path.exists(installed):
        return installed
    return os.path.join(home, os.pardir, "build", "bin", "pelkin")


def locate_programs(pelkin, build_hint="build it with 'make' or choose one with --pelkin"):
    """The absolute paths of pelkin and of the pelkin_sink beside it."""
    if os.sep not in pelkin and not os.path.exists(pelkin):
        pelkin = shutil.which(pelkin) or pelkin
    pelkin = os.path.abspath(pelkin)
    if not (os.path.isfile(pelkin) and os.access(pelkin, os.X_OK)):
        raise MeasureError(f"no pelkin program at {pelkin}; {build_hint}")
    return pelkin, locate_beside(pelkin, SINK_NAME)


def locate_beside(pelkin, name, needed_by=None):
    """The program `name` beside pelkin, found as pelkin_sink is."""
    program = os.path.join(os.path.dirname(pelkin), name)
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        needs = f"; {needed_by} needs it" if needed_by else ""
        raise MeasureError(f"no {name} beside pelkin (looked for {program}){needs}")
    return program


def locate_reference(pelkin):
    """The raw pipe program beside pelkin."""
    return locate_beside(pelkin, REFERENCE_NAME)


def locate_probe(pelkin, needed_by=None):
    """The link's probe beside pelkin."""
    return locate_beside(pelkin, PROBE_NAME, needed_by)


def program_sha256(path):
    """The SHA-256 of a program's file, in hex: two builds whose versions
    agree (a tree changed after its commit, rebuilt) are told apart by it.
    None where the file cannot be read."""
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                digest.update(chunk)
    except OSError:
        return None
    return digest.hexdigest()


def program_digests(variants, *others):
    """{path: program_sha256} of each variant's pelkin and pelkin_sink and of
    the other programs given (None for one not run), each once."""
    paths = [path for variant in variants for path in (variant.pelkin, variant.sink)]
    return {path: program_sha256(path) for path in dict.fromkeys(paths + list(others)) if path}
