"""Tests of pelkin_measure.history on SQLite: where a URL points and how it
is shown, the store's cases shared with PostgreSQL (history_cases), and a
store of each released schema migrated to this one."""

import os
import sqlite3
import stat
import unittest

from history_cases import LATENCY, StoreCases, loaded
from support import TESTDATA, TemporaryFolder
from pelkin_measure.history import location, select
from pelkin_measure.history.select import Cell, Filters
from pelkin_measure.history.store import Store
from pelkin_measure.core.failure import MeasureError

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
        with self.assertRaisesRegex(MeasureError, "cannot open it: .*no-folder: No such file"):
            Store.open(self.path("no-folder/history.sqlite"))
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)  # made here, as /tmp is
        with self.assertRaisesRegex(MeasureError, "shared is a folder every user may write"):
            Store.open(os.path.join(shared, "history.sqlite"))
        self.assertEqual(os.listdir(shared), [])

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


def dated(date, label="nightly", kernel=None, machine=None, scale=1.0, path=None,
          version=None):
    """The gate's a.json (or path) as if run on date, its figures scaled."""
    document = loaded(path) if path else loaded()
    document.label = label
    document.context.update(date=date)
    if kernel:
        document.context.update(kernel_release=kernel)
    if version:
        document.context.update(pelkin_version=version)
    if machine:
        document.context.update(fingerprint={**document.context.fingerprint,
                                             "machine": machine})
    for run in document.runs:
        if run.mib_s is not None:
            run.mib_s *= scale
    return document


class SelectionTests(TemporaryFolder):
    MACHINE = "ef7c03d8d543497a"

    def setUp(self):
        super().setUp()
        self.store = Store.open(self.path("history.sqlite"))
        self.addCleanup(self.store.close)
        self.ids = {}
        for name, document in (
                ("monday", dated("2027-01-04T09:00:00+01:00", scale=1.0)),
                ("tuesday", dated("2027-01-05T09:00:00+01:00", label="release", scale=1.1,
                                     version="pelkin 0.3.0 (commit d700e13)")),
                ("wednesday", dated("2027-01-06T09:00:00+01:00", kernel="6.19.0", scale=1.2)),
                ("elsewhere", dated("2027-01-07T09:00:00Z", machine="0123456789abcdef")),
                ("latency", dated("2027-01-07T10:00:00Z", path=LATENCY))):
            self.ids[name] = self.store.add(document, name).sweep

    def named(self, sweeps):
        names = {number: name for name, number in self.ids.items()}
        return [names[sweep.id] for sweep in sweeps]

    def test_filters_of_the_sweeps(self):
        cases = ((Filters(), ["monday", "tuesday", "wednesday", "elsewhere", "latency"]),
                 (Filters(machine="0123"), ["elsewhere"]),
                 (Filters(kernel="6.19.0"), ["wednesday"]),
                 (Filters(label="release"), ["tuesday"]),
                 (Filters(version="0.3.0"), ["tuesday"]),
                 (Filters(version="0.3"), []),
                 (Filters(since=select.since_text("2027-01-05T09:00:00+01:00")),
                  ["tuesday", "wednesday", "elsewhere", "latency"]),
                 (Filters(since=select.since_text("2027-01-07")), ["elsewhere", "latency"]))
        for filters, names in cases:
            with self.subTest(filters):
                self.assertEqual(self.named(sweep for sweep in self.store.sweeps()
                                            if filters.keeps(sweep)), names)

    def test_a_cell_across_time(self):
        cases = (({}, ["monday", "tuesday", "wednesday", "elsewhere"]),
                 ({"placement": "same-llc"}, ["monday", "tuesday", "wednesday", "elsewhere"]),
                 ({"placement": "1:2", "filters": Filters(machine=self.MACHINE)},
                  ["monday", "tuesday", "wednesday"]),
                 ({"placement": "3:4"}, []),
                 ({"transport": "unix"}, []))
        for options, names in cases:
            with self.subTest(options):
                found = select.cell_across_time(self.store, 4096, **options)
                self.assertEqual(self.named(runs.sweep for runs in found
                                            if runs.sweep.metric == "throughput"), names)
        monday = select.cell_across_time(self.store, 4096)[0]
        self.assertEqual((monday.cell, monday.placement),
                         (Cell("", "1:2", 4096, 65536, 1, "", "unknown"), "same-llc"))
        self.assertEqual(monday.figures, [run.mib_s for run in loaded().runs
                                          if run.cell.size == 4096 and run.program == "pelkin"
                                          and not run.warmup])

    def test_each_link_state_apart_and_a_flip_in_none(self):
        document = dated("2027-01-08T09:00:00Z", label="states")
        states = {1: "fast", 2: "fast", 3: "slow", 4: "slow", 5: "slow", 6: "changed"}
        for run in document.runs:
            run.state = states.get(run.round, "unknown")
        sweep = self.store.add(document, "states").sweep
        found = [(runs.cell.state, len(runs.figures))
                 for runs in select.cell_across_time(self.store, 4096) if runs.sweep.id == sweep]
        self.assertEqual(found, [("fast", 2), ("slow", 3)])
        cells = [Cell("", "1:2", 4096, 65536, 1, "", state)
                 for state in ("fast", "slow", "changed")]
        picked = select.baselines(self.store, cells, self.MACHINE, "throughput")
        self.assertEqual([picked[cell] and picked[cell].id for cell in cells],
                         [sweep, sweep, None])

    def test_the_sweep_each_cell_is_gated_against(self):
        cell = Cell("", "1:2", 4096, 65536, 1, "", "unknown")
        other = Cell("", "1:2", 4096, 65536, 1, "", "fast link")
        wednesday = self.store.sweeps()[2]
        cases = (({}, "wednesday"),
                 ({"label": "release"}, "tuesday"),
                 ({"since": select.since_text("2027-01-05")}, "tuesday"),
                 ({"since": select.since_text("2027-01-08")}, None),
                 ({"leave_out": wednesday.digest}, "tuesday"),
                 ({"label": "none such"}, None))
        for options, name in cases:
            with self.subTest(options):
                picked = select.baselines(self.store, [cell, other], self.MACHINE, "throughput",
                                          **options)
                self.assertEqual(self.named([picked[cell]])[0] if picked[cell] else None, name)
                self.assertIsNone(picked[other])
        self.assertEqual(select.baselines(self.store, [cell], "0123456789abcdef", "latency"),
                         {cell: None})


if __name__ == "__main__":
    unittest.main()
