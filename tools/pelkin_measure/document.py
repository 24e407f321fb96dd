"""The JSON document of a sweep: writing it whole or not at all, and
reading it back."""

import json
import os
import sys
import tempfile

from .report import PROG
from .units import MeasureError

SCHEMA = "pelkin-sweep/1"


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
    if not isinstance(document, dict) or document.get("schema") != SCHEMA:
        raise MeasureError(f"{path} is not a sweep saved by {PROG} --json "
                           f"(no \"schema\": \"{SCHEMA}\")")
    return document


def measured_cells(document, path):
    """{(placement, size): [MiB/s of the counted runs]}, in the order met."""
    cells = {}
    try:
        for run in document["runs"]:
            if not run.get("warmup"):
                cells.setdefault((run["placement"], int(run["size"])), []).append(
                    float(run["mib_s"]))
    except (KeyError, TypeError, ValueError) as error:
        raise MeasureError(f"{path}: a run lacks its size, placement or figure "
                           f"({error})") from None
    return cells


def sweep_name(document, path):
    return document.get("label") or os.path.basename(path)
