"""The JSON document of a sweep: writing it whole or not at all, and
reading it back."""

import json
import os
import sys
import tempfile

from .cells import PELKIN, key_of
from .report import PROG
from .units import MeasureError

SCHEMA = "pelkin-sweep/2"
# Older files are read as well: a run without a variant or program is the
# one pelkin of its sweep.
READABLE_SCHEMAS = ("pelkin-sweep/1", SCHEMA)


def check_writable(path, what):
    """Fail before any work if path cannot be written, leaving it as it was."""
    try:
        if os.path.isdir(path):
            raise MeasureError(f"cannot write {what} {path}: it is a directory")
        if os.path.exists(path):
            os.close(os.open(path, os.O_WRONLY))
        else:
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
            os.unlink(path)
    except OSError as error:
        raise MeasureError(f"cannot write {what} {path}: {error.strerror}") from None


def write_json(path, document):
    if path == "-":
        json.dump(document, sys.stdout, indent=1, allow_nan=False)
        sys.stdout.write("\n")
        return
    # Written beside the target and renamed, so a reader never sees half.
    directory = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=".pelkin-sweep-")
    try:
        with os.fdopen(handle, "w") as stream:
            json.dump(document, stream, indent=1, allow_nan=False)
            stream.write("\n")
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def load_sweep(path):
    try:
        with open(path) as stream:
            document = json.load(stream)
    except OSError as error:
        raise MeasureError(f"cannot read {path}: {error.strerror}") from None
    except ValueError as error:
        raise MeasureError(f"{path} is not JSON: {error}") from None
    if not isinstance(document, dict) or document.get("schema") not in READABLE_SCHEMAS:
        raise MeasureError(f"{path} is not a sweep saved by {PROG} --json "
                           f"(no \"schema\": \"{SCHEMA}\")")
    return document


def counted_runs(document, path, program=PELKIN):
    """The counted runs of one program, each checked for its cell and figure."""
    runs = []
    try:
        for run in document["runs"]:
            if run.get("warmup") or run.get("program", PELKIN) != program:
                continue
            key_of(run)
            float(run["mib_s"])
            runs.append(run)
    except (KeyError, TypeError, ValueError) as error:
        raise MeasureError(f"{path}: a run lacks its size, placement or figure "
                           f"({error})") from None
    return runs


def measured_cells(document, path, program=PELKIN):
    """{cell key: [MiB/s of the counted runs]}, in the order met; keys are
    tuples in the order of cells.DIMENSIONS."""
    cells = {}
    for run in counted_runs(document, path, program):
        cells.setdefault(key_of(run), []).append(float(run["mib_s"]))
    return cells


def sweep_name(document, path):
    return document.get("label") or os.path.basename(path)
