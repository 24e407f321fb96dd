"""What a sweep is stored as.

A sweep is kept whole as its canonical document: the JSON this version
writes for it (document.py's reading, which brings older files up to
date), with sorted keys and no spaces, compressed. Its SHA-256 is the
sweep's key, so that the same sweep added twice, from two files that
differ only in layout, or exported and added again, is one sweep. A new
version whose reading changes the document (a new key) changes the
digests too: its migration works them out again from the stored ones.

Beside the document, the rows that queries select by: a sweep's
machine, kernel, version and label, and for each run its cell, the CPUs
its ends ran on (what compare pairs cells by), its figure and the link's
state it met.
"""

import datetime
import hashlib
import json
import zlib

from ..compare.matching import ends_text, placements_by_name
from ..model.document import document_json
from ..stats.links import UNKNOWN

SWEEP_COLUMNS = ("digest", "added", "ran", "machine", "hostname", "kernel", "version",
                 "label", "metric", "complete", "run_count", "document")
RUN_COLUMNS = ("sweep", "position", "variant", "placement", "cpus", "size", "pipe_size",
               "pairs", "transport", "program", "round", "warmup", "figure", "state")
# The documents compress about 8 to 1; a higher level gains little and
# costs a large sweep seconds.
COMPRESSION = 6


def canonical(current):
    """The canonical bytes of a document as this version reads it
    (document.load_sweep's or sweep_document's)."""
    return json.dumps(document_json(current), sort_keys=True, separators=(",", ":"),
                      ensure_ascii=False, allow_nan=False).encode()


def digest(text):
    return hashlib.sha256(text).hexdigest()


def stored(text):
    return zlib.compress(text, COMPRESSION)


def unstored(data):
    return json.loads(zlib.decompress(bytes(data)))


def now():
    return utc_text(datetime.datetime.now(datetime.timezone.utc))


def utc_text(moment):
    return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def ran_at(context):
    """When the sweep ran, in UTC so that times of machines in other zones
    sort together; as written where it has no offset, None without one."""
    date = context.date
    if not isinstance(date, str):
        return None
    try:
        moment = datetime.datetime.fromisoformat(date)
    except ValueError:
        return None
    return date if moment.tzinfo is None else utc_text(moment)


def text_or_none(value):
    return value if isinstance(value, str) else None


def sweep_row(current, text):
    context = current.context
    fingerprint = context.fingerprint
    machine = fingerprint.get("machine") if isinstance(fingerprint, dict) else None
    metric = current.settings.metric
    complete = current.complete
    return (digest(text), now(), ran_at(context), text_or_none(machine),
            text_or_none(context.hostname), text_or_none(context.kernel_release),
            text_or_none(context.pelkin_version), current.label, metric,
            None if complete is None else int(complete), len(current.runs), stored(text))


def run_rows(sweep, current):
    """The rows of a sweep's runs, in the order run, as RUN_COLUMNS."""
    placements = placements_by_name(current)
    for position, run in enumerate(current.runs):
        cell = run.cell
        yield (sweep, position, cell.variant, cell.placement, ends_text(run, placements),
               cell.size, cell.pipe_size, cell.pairs, cell.transport,
               run.program, run.round, int(run.warmup), run.figure(), run.state or UNKNOWN)
