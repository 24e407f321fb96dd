"""Tests of pelkin_measure.history on SQLite: where a URL points and how it
is shown, the store's cases shared with PostgreSQL (history_cases), and a
store of each released schema migrated to this one."""

import os
import sqlite3
import stat
import unittest

from history_cases import StoreCases
from support import TESTDATA, TemporaryFolder
from pelkin_measure.history import location
from pelkin_measure.history.store import Store
from pelkin_measure.units import MeasureError

FIXTURES = os.path.join(TESTDATA, "history")


class LocationTests(unittest.TestCase):
    def test_what_each_url_names(self):
        home = {"HOME": "/home/ada"}
        cases = (
            (None, home, ("sqlite", "/home/ada/.local/share/pelkin/history.sqlite")),
            ("", {**home, "XDG_DATA_HOME": "/data"}, ("sqlite", "/data/pelkin/history.sqlite")),
            # A relative XDG_DATA_HOME is to be ignored.
            (None, {**home, "XDG_DATA_HOME": "data"},
             ("sqlite", "/home/ada/.local/share/pelkin/history.sqlite")),
            ("runs.sqlite", {}, ("sqlite", "runs.sqlite")),
            ("sqlite:runs.sqlite", {}, ("sqlite", "runs.sqlite")),
            ("sqlite:///srv/runs.sqlite", {}, ("sqlite", "/srv/runs.sqlite")),
            ("postgresql://ci@db.example/pelkin", {},
             ("postgresql", "postgresql://ci@db.example/pelkin")),
            ("postgres:///pelkin?host=/run/pg", {},
             ("postgresql", "postgres:///pelkin?host=/run/pg")),
        )
        for url, environ, (kind, target) in cases:
            with self.subTest(url=url, environ=environ):
                found = location.parse(url, environ)
                self.assertEqual((found.kind, found.target, found.shown), (kind, target, target))

    def test_a_password_in_a_url_is_refused_and_never_shown(self):
        for url in ("postgresql://ci:s3cret@db.example/pelkin",
                    "postgresql://ci:@db.example/pelkin",
                    "postgresql://db.example/pelkin?user=ci&password=s3cret",
                    "postgresql://db.example/pelkin?sslmode=require&PASSWORD=s3cret"):
            with self.subTest(url), self.assertRaises(MeasureError) as raised:
                location.parse(url, {})
            message = str(raised.exception)
            self.assertNotIn("s3cret", message)
            self.assertIn("db.example/pelkin", message)
            for place in ("password file", "PGPASSFILE", "PGPASSWORD"):
                self.assertIn(place, message)

    def test_what_names_no_store_is_refused(self):
        cases = (("mysql://db/pelkin", {}, "not a kind of store"),
                 ("postgresql://db:port/pelkin", {}, "not a URL"),
                 ("sqlite:", {}, "no file named"),
                 (None, {"XDG_DATA_HOME": "relative"}, "set HOME or XDG_DATA_HOME"))
        for url, environ, message in cases:
            with self.subTest(url), self.assertRaisesRegex(MeasureError, message):
                location.parse(url, environ)


class SQLiteStoreTests(StoreCases, TemporaryFolder):
    def new_url(self):
        return os.path.join(self.tmp, "history.sqlite")

    def test_the_default_store_is_made_in_a_private_folder(self):
        environ = {"HOME": self.tmp}
        with Store.open(None, environ=environ) as store:
            self.assertEqual(store.shown, self.path(".local/share/pelkin/history.sqlite"))
        mode = os.stat(self.path(".local/share/pelkin")).st_mode
        self.assertEqual(stat.S_IMODE(mode), 0o700)

    def test_a_store_that_is_not_there_or_not_a_store(self):
        with self.assertRaisesRegex(MeasureError, "no history there yet"):
            Store.open(self.path("missing.sqlite"), create=False)
        self.assertFalse(os.path.exists(self.path("missing.sqlite")))
        with open(self.path("notes.txt"), "w") as notes:
            notes.write("not a database, but text long enough to hold a header" * 20)
        with self.assertRaisesRegex(MeasureError, "^history .*notes.txt: cannot read its "
                                    "schema: file is not a database$"):
            Store.open(self.path("notes.txt"))
        with self.assertRaisesRegex(MeasureError, "cannot open it: unable to open"):
            Store.open(self.path("no-folder/history.sqlite"))

    def test_a_store_of_each_released_schema_is_migrated(self):
        for fixture in sorted(os.listdir(FIXTURES)):
            if not fixture.endswith(".sqlite.sql"):
                continue
            with self.subTest(fixture):
                path = self.path(fixture.replace(".sql", ""))
                with open(os.path.join(FIXTURES, fixture)) as dump:
                    connection = sqlite3.connect(path)
                    connection.executescript(dump.read())
                    connection.close()
                self.check_migrated_fixture(self.open_store(path))


if __name__ == "__main__":
    unittest.main()
