"""One connection to a store, SQLite or PostgreSQL, behind the few
operations the history needs, so that its SQL is written once.

- SQL is written with `?` for its parameters, always bound, never pasted
  in; PostgreSQL's driver gets them as `%s`.
- The DDL names its few types by role ({id}, {blob}, {real}), each
  dialect's own word put in.
- Transactions are explicit (the connections run in autocommit between
  them): `transaction()` commits what it holds whole or rolls it back.
  A writer's transaction on SQLite starts IMMEDIATE, so that two writers
  queue on the file's lock rather than one failing on an upgrade.
  `exclusive()` is a writer's transaction that no other exclusive one
  overlaps: on PostgreSQL, one under an advisory lock taken before it
  begins (a transaction begun before another's DDL committed may not see
  that DDL even once it holds the lock).
- Every failure of a driver becomes one MeasureError naming the store as
  shown (never its URL's credentials) and what failed.
"""

import contextlib
import os
import sqlite3
import stat
import sys

from ..core.failure import MeasureError
from .location import POSTGRESQL

# A writer waits this long for another's transaction: a sweep of 100,000
# runs takes a few seconds to add, and eight machines may add at once.
BUSY_SECONDS = 120
CONNECT_SECONDS = 10
# The advisory lock's key for migrations: any constant of pelkin's own.
MIGRATION_LOCK = 0x70656C6B
PSYCOPG_MISSING = ("a PostgreSQL history needs psycopg 3, which {python} cannot import: "
                   "install Debian's python3-psycopg and run pelkin-sweep with /usr/bin/python3")


class Database:
    """An open connection; `words` fills the DDL's {names}."""
    words = {}
    errors = ()

    def __init__(self, location, connection):
        self.location = location
        self.connection = connection

    def fail(self, what, error):
        text = str(error).strip().splitlines()
        reason = f": {text[0]}" if text and text[0] else ""
        raise MeasureError(f"history {self.location.shown}: {what}{reason}") from None

    @contextlib.contextmanager
    def failing(self, what):
        """Driver errors inside as one MeasureError saying what failed."""
        try:
            yield
        except self.errors as error:
            self.fail(what, error)

    def sql(self, text):
        return text

    def execute(self, text, parameters=()):
        cursor = self.connection.cursor()
        cursor.execute(self.sql(text), parameters)
        return cursor

    def rows(self, text, parameters=()):
        return self.execute(text, parameters).fetchall()

    def ddl(self, text):
        self.execute(text.format(**self.words))

    @contextlib.contextmanager
    def transaction(self, write=True):
        self.begin(write)
        try:
            yield self
        except BaseException:
            with contextlib.suppress(*self.errors):
                self.execute("ROLLBACK")
            raise
        self.execute("COMMIT")

    def exclusive(self):
        return self.transaction()

    def close(self):
        with contextlib.suppress(*self.errors):
            self.connection.close()


def refuse_shared_folder(location):
    """An SQLite store only in a folder that others cannot write: SQLite
    opens its file and its journal beside it by name, following links, so
    in /tmp another user could put a link or a journal of their own there."""
    folder = os.path.dirname(os.path.abspath(location.target))
    try:
        info = os.stat(folder)
    except OSError as error:
        raise MeasureError(f"history {location.shown}: cannot open it: {folder}: "
                           f"{error.strerror}") from None
    if info.st_mode & stat.S_IWOTH:
        raise MeasureError(f"history {location.shown}: {folder} is a folder every user "
                           "may write: keep a history in a folder of your own")


class SQLite(Database):
    words = {"id": "INTEGER PRIMARY KEY", "blob": "BLOB", "real": "REAL"}
    errors = (sqlite3.Error,)

    @classmethod
    def open(cls, location, create):
        path = location.target
        if location.default and create:
            folder = os.path.dirname(path)
            try:
                os.makedirs(folder, mode=0o700, exist_ok=True)
            except OSError as error:
                raise MeasureError(f"history {location.shown}: cannot make {folder}: "
                                   f"{error.strerror}") from None
        if not create and not os.path.exists(path):
            raise MeasureError(f"history {location.shown}: no history there yet "
                               "(a sweep with --history or `history add` starts one)")
        refuse_shared_folder(location)
        try:
            connection = sqlite3.connect(path, timeout=BUSY_SECONDS, isolation_level=None)
        except sqlite3.Error as error:
            raise MeasureError(f"history {location.shown}: cannot open it: {error}") from None
        database = cls(location, connection)
        with database.failing("cannot open it"):
            database.execute("PRAGMA foreign_keys = ON")
        return database

    def begin(self, write):
        self.execute("BEGIN IMMEDIATE" if write else "BEGIN")

    def has_table(self, name):
        return bool(self.rows("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                              (name,)))

    def insert_rows(self, table, columns, rows):
        marks = ", ".join("?" * len(columns))
        self.connection.executemany(
            f"INSERT INTO {table} ({', '.join(columns)}) VALUES ({marks})", rows)


class PostgreSQL(Database):
    words = {"id": "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY",
             "blob": "BYTEA", "real": "DOUBLE PRECISION"}

    @classmethod
    def open(cls, location, create):
        try:
            import psycopg
        except ImportError:
            raise MeasureError(f"history {location.shown}: "
                               + PSYCOPG_MISSING.format(python=sys.executable)) from None
        try:
            given = psycopg.conninfo.conninfo_to_dict(location.target)
            settings = {key: value for key, value in (
                ("connect_timeout", CONNECT_SECONDS), ("application_name", "pelkin-sweep"))
                if key not in given}
            connection = psycopg.connect(location.target, autocommit=True, **settings)
        except psycopg.Error as error:
            cls(location, None).fail("cannot connect", error)
        return cls(location, connection)

    @property
    def errors(self):
        import psycopg  # loaded by open() already
        return (psycopg.Error,)

    def sql(self, text):
        # Every parameter is a `?`; a literal % would be taken for one.
        assert "%" not in text, text
        return text.replace("?", "%s")

    def begin(self, write):
        self.execute("BEGIN")

    @contextlib.contextmanager
    def exclusive(self):
        self.execute("SELECT pg_advisory_lock(?)", (MIGRATION_LOCK,))
        try:
            with self.transaction():
                yield self
        finally:
            with contextlib.suppress(*self.errors):
                self.execute("SELECT pg_advisory_unlock(?)", (MIGRATION_LOCK,))

    def has_table(self, name):
        return self.rows("SELECT to_regclass(?)", (name,))[0][0] is not None

    def insert_rows(self, table, columns, rows):
        cursor = self.connection.cursor()
        with cursor.copy(f"COPY {table} ({', '.join(columns)}) FROM STDIN") as copy:
            for row in rows:
                copy.write_row(row)


def connect(location, create=True):
    """The store at location, opened; create=False refuses an SQLite file
    that does not exist yet rather than making an empty one."""
    kind = PostgreSQL if location.kind == POSTGRESQL else SQLite
    return kind.open(location, create)
