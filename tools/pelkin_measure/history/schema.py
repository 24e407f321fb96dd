"""The store's schema, by version, and the migrations that bring an older
store up to this one.

The version a store holds is the one row of pelkin_schema. Opening a
store applies, in one transaction under the migration lock, every
migration above its version, so that several machines opening an older
store at once migrate it once and none sees half a migration (SQLite and
PostgreSQL both undo DDL with its transaction). A store of a later
version than this one knows is refused: this version cannot know what
that one's rows mean.

A migration is a list of steps: DDL with the dialect's {words}, or a
function of the open database for what SQL alone cannot do (reading a
stored document again). A released migration is never edited: a change is
a new one, and testdata/history holds a store of each released version,
which a test migrates.

Tables are named pelkin_*, so that a PostgreSQL database shared with other
work can hold them.
"""

from dataclasses import dataclass
from typing import Callable, Tuple, Union

from ..core.failure import MeasureError
from ..model.document import sweep_document
from . import content

VERSION_TABLE = "pelkin_schema"


@dataclass(frozen=True)
class Migration:
    version: int
    what: str
    steps: Tuple[Union[str, Callable], ...]


MIGRATIONS = (
    Migration(1, "sweeps, each a canonical document keyed by its digest, and their runs", (
        """CREATE TABLE pelkin_sweeps (
            id {id},
            digest TEXT NOT NULL UNIQUE,
            added TEXT NOT NULL,
            ran TEXT,
            machine TEXT,
            hostname TEXT,
            kernel TEXT,
            version TEXT,
            label TEXT NOT NULL,
            metric TEXT NOT NULL,
            complete INTEGER,
            run_count INTEGER NOT NULL,
            document {blob} NOT NULL)""",
        "CREATE INDEX pelkin_sweeps_by_machine ON pelkin_sweeps (machine, ran)",
        """CREATE TABLE pelkin_runs (
            sweep BIGINT NOT NULL REFERENCES pelkin_sweeps (id) ON DELETE CASCADE,
            position INTEGER NOT NULL,
            variant TEXT NOT NULL,
            placement TEXT NOT NULL,
            cpus TEXT NOT NULL,
            size BIGINT NOT NULL,
            pipe_size BIGINT NOT NULL,
            pairs INTEGER NOT NULL,
            transport TEXT NOT NULL,
            program TEXT NOT NULL,
            round INTEGER,
            warmup INTEGER NOT NULL,
            figure {real},
            state TEXT NOT NULL,
            PRIMARY KEY (sweep, position))""",
        "CREATE INDEX pelkin_runs_by_cell ON pelkin_runs (size, transport, cpus, sweep)",
    )),
)
LATEST = MIGRATIONS[-1].version


def read_again(database):
    """A migration's step for a version whose reading of a document differs
    from the last's (a key added, a value brought up to date): every stored
    document read as this version reads it, and keyed again, so that adding
    the same file still finds it. Rows of new columns are the migration's
    own."""
    for sweep, data in database.rows("SELECT id, document FROM pelkin_sweeps"):
        text = content.canonical(sweep_document(content.unstored(data), f"sweep {sweep}"))
        database.execute("UPDATE pelkin_sweeps SET digest = ?, document = ? WHERE id = ?",
                         (content.digest(text), content.stored(text), sweep))


def stored_version(database):
    """The schema version a store holds; 0 for one that holds none yet."""
    if not database.has_table(VERSION_TABLE):
        return 0
    found = database.rows(f"SELECT version FROM {VERSION_TABLE}")
    return found[0][0] if found else 0


def migrate(database, migrations=MIGRATIONS):
    """Brings the store up to the last of migrations; its version then."""
    latest = migrations[-1].version
    with database.failing("cannot read its schema"):
        version = stored_version(database)
    if version == latest:
        return version
    refuse_newer(database, version, latest)
    with database.failing("cannot bring its schema up to this version"):
        with database.exclusive():
            # Another may have migrated it while this one waited.
            version = stored_version(database)
            refuse_newer(database, version, latest)
            if version == 0 and not database.has_table(VERSION_TABLE):
                database.execute(f"CREATE TABLE {VERSION_TABLE} (version INTEGER NOT NULL)")
            for migration in migrations:
                if migration.version > version:
                    for step in migration.steps:
                        if callable(step):
                            step(database)
                        else:
                            database.ddl(step)
            database.execute(f"DELETE FROM {VERSION_TABLE}")
            database.execute(f"INSERT INTO {VERSION_TABLE} (version) VALUES (?)", (latest,))
    return latest


def refuse_newer(database, version, latest):
    if version > latest:
        raise MeasureError(f"history {database.location.shown}: its schema is version "
                           f"{version}, newer than this pelkin-sweep's ({latest}): "
                           "use a pelkin-sweep as new as the one that wrote it")
