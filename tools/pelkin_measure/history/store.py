"""A history: sweeps added once each, whole, and read back.

Adding is one transaction: the sweep's row and all its runs' rows, or
nothing, so that a reader never meets half a sweep, and writers on
several machines adding at once each add theirs. The digest's UNIQUE
constraint decides which of two writers of the same sweep adds it; the
other finds it there and adds nothing.
"""

from dataclasses import dataclass
from typing import Optional

from ..model.cells import counted
from ..stats.links import CHANGED
from . import content
from .databases import connect
from .location import parse
from . import schema


@dataclass(frozen=True)
class Added:
    sweep: int         # the sweep's id in the store
    digest: str
    new: bool          # False: it was there already, and nothing changed


@dataclass(frozen=True)
class StoredSweep:
    """What the store says of a sweep without reading its document."""
    id: int
    digest: str
    added: str
    ran: Optional[str]
    machine: Optional[str]
    hostname: Optional[str]
    kernel: Optional[str]
    version: Optional[str]
    label: str
    metric: str
    complete: Optional[int]
    run_count: int

    @property
    def when(self):
        """When it ran, or else when it was added: what history sorts by."""
        return self.ran or self.added


@dataclass(frozen=True)
class StoredRun:
    sweep: int
    position: int
    variant: str
    placement: str
    cpus: str
    size: int
    pipe_size: int
    pairs: int
    transport: str
    program: str
    round: Optional[int]
    warmup: bool
    figure: Optional[float]
    state: str

    @classmethod
    def of_row(cls, row):
        """From a row as content.run_rows makes it and the store gives it back."""
        return cls(*row[:11], bool(row[11]), *row[12:])

    @property
    def counted(self):
        """As a sweep counts its runs, and in a state: a run that met a flip
        of the link is in no state's figures."""
        return counted(self) and self.state != CHANGED


SWEEP_FIELDS = ", ".join(StoredSweep.__dataclass_fields__)
RUN_FIELDS = ", ".join(StoredRun.__dataclass_fields__)


class Store:
    def __init__(self, database):
        self.database = database

    @classmethod
    def open(cls, url=None, create=True, environ=None, migrations=schema.MIGRATIONS):
        """The store a URL names (the default one for None), its schema
        brought up to this version."""
        database = connect(parse(url, environ), create)
        try:
            schema.migrate(database, migrations)
        except BaseException:
            database.close()
            raise
        return cls(database)

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.close()

    def close(self):
        self.database.close()

    @property
    def shown(self):
        return self.database.location.shown

    def add(self, current, name):
        """Adds a sweep, unless it is there already: its document as this
        version reads it (document.load_sweep's, or sweep_document's of a
        sweep just made), from name (a file, or the sweep)."""
        text = content.canonical(current)
        row = content.sweep_row(current, text)
        database = self.database
        columns = ", ".join(content.SWEEP_COLUMNS)
        marks = ", ".join("?" * len(content.SWEEP_COLUMNS))
        with database.failing(f"cannot add {name}"), database.transaction():
            inserted = database.rows(
                f"INSERT INTO pelkin_sweeps ({columns}) VALUES ({marks}) "
                "ON CONFLICT (digest) DO NOTHING RETURNING id", row)
            if not inserted:
                found = database.rows("SELECT id FROM pelkin_sweeps WHERE digest = ?",
                                      (row[0],))
                return Added(found[0][0], row[0], False)
            sweep = inserted[0][0]
            database.insert_rows("pelkin_runs", content.RUN_COLUMNS,
                                 content.run_rows(sweep, current))
        return Added(sweep, row[0], True)

    def document(self, sweep):
        """The stored document of a sweep, as it was added."""
        with self.database.failing(f"cannot read sweep {sweep}"):
            found = self.database.rows("SELECT document FROM pelkin_sweeps WHERE id = ?",
                                       (sweep,))
        return content.unstored(found[0][0]) if found else None

    def sweeps(self):
        """Every sweep stored, oldest first."""
        with self.database.failing("cannot list its sweeps"):
            found = [StoredSweep(*row) for row in self.database.rows(
                f"SELECT {SWEEP_FIELDS} FROM pelkin_sweeps")]
        return sorted(found, key=lambda sweep: (sweep.when, sweep.id))

    def sizes(self):
        """The message sizes of the runs stored, smallest first."""
        with self.database.failing("cannot read its sizes"):
            return [row[0] for row in self.database.rows(
                "SELECT DISTINCT size FROM pelkin_runs ORDER BY size")]

    def runs(self, size, transport=None):
        """Every run stored of one message size (and transport), in the
        order of their sweeps and positions; the callers pick the cells."""
        where, parameters = "size = ?", [size]
        if transport is not None:
            where, parameters = where + " AND transport = ?", parameters + [transport]
        with self.database.failing(f"cannot read its runs of {size} bytes"):
            rows = self.database.rows(f"SELECT {RUN_FIELDS} FROM pelkin_runs WHERE {where} "
                                      "ORDER BY sweep, position", parameters)
        return [StoredRun.of_row(row) for row in rows]

    def count(self, table):
        """How many rows a table holds ("sweeps", "runs")."""
        with self.database.failing(f"cannot count its {table}"):
            return self.database.rows(f"SELECT count(*) FROM pelkin_{table}")[0][0]
