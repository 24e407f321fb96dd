"""The cases every kind of history store must pass, run against a real
SQLite file (test_history_store) and a real PostgreSQL server
(test_history_postgres). A class mixing them in gives new_url(), a
store of its own that no other test shares."""

import json
import os
import threading
from dataclasses import replace

from patching import patched
from support import TESTDATA
from pelkin_measure.model.document import document_json, load_sweep
from pelkin_measure.history import content, schema
from pelkin_measure.history.schema import Migration
from pelkin_measure.history.store import Added, Store, StoredRun
from pelkin_measure.core.failure import MeasureError

GATE = os.path.join(TESTDATA, "gate")
THROUGHPUT = os.path.join(GATE, "a.json")
LATENCY = os.path.join(GATE, "latency-a.json")
WRITERS = 8


def loaded(path=THROUGHPUT, **changes):
    return replace(load_sweep(path), **changes)


class StoreCases:
    def open_store(self, url=None, **options):
        store = Store.open(url or self.url, **options)
        self.addCleanup(store.close)
        return store

    def setUp(self):
        super().setUp()
        self.url = self.new_url()

    def test_a_sweep_added_twice_or_exported_and_added_again_is_one_sweep(self):
        store = self.open_store()
        first = store.add(loaded(), "a.json")
        self.assertTrue(first.new)
        self.assertFalse(store.add(loaded(), "a.json").new)
        # Another file of the same sweep: its keys in another order, indented.
        with open(THROUGHPUT) as source:
            shuffled = json.load(source)
        shuffled = dict(reversed(list(shuffled.items())))
        again = os.path.join(self.tmp, "again.json")
        with open(again, "w") as out:
            json.dump(shuffled, out, indent=4)
        self.assertEqual(store.add(load_sweep(again), again), Added(first.sweep, first.digest, False))
        exported = store.document(first.sweep)
        self.assertEqual(exported, document_json(loaded()))
        with open(again, "w") as out:
            json.dump(exported, out)
        self.assertFalse(store.add(load_sweep(again), again).new)
        self.assertEqual((store.count("sweeps"), store.count("runs")),
                         (1, len(loaded().runs)))
        self.assertTrue(store.add(loaded(label="another"), "b.json").new)

    def test_each_run_is_kept_with_its_cell_cpus_figure_and_state(self):
        store = self.open_store()
        # The CPUs from the run, or its placement's name where nothing pinned
        # it; a latency run's figure its p50.
        cases = ((THROUGHPUT, "throughput", "1:2", "6.18.0-1-amd64", 1000.0),
                 (LATENCY, "latency", "same-llc", None, 10.0))
        for path, metric, cpus, kernel, figure in cases:
            with self.subTest(metric):
                document = loaded(path)
                sweep = store.add(document, path).sweep
                found = [stored for stored in store.sweeps() if stored.id == sweep]
                self.assertEqual([(stored.metric, stored.machine, stored.kernel, stored.label,
                                   stored.run_count) for stored in found],
                                 [(metric, "ef7c03d8d543497a", kernel, document.label,
                                   len(document.runs))])
                runs = [run for run in store.runs(64) if run.sweep == sweep]
                self.assertEqual(len(runs),
                                 sum(run.cell.size == 64 for run in document.runs))
                self.assertEqual(runs[0], StoredRun(sweep, 0, "", "same-llc", cpus, 64, 65536, 1,
                                                    "", "pelkin", 1, False, figure, "unknown"))
        self.assertEqual(store.runs(64, transport="unix"), [])

    def test_a_sweep_that_fails_half_way_in_leaves_nothing_behind(self):
        store = self.open_store()
        rows = content.run_rows

        def failing(sweep, current):
            # The sixth run's row refused by the store.
            for position, row in enumerate(rows(sweep, current)):
                yield row if position != 5 else (*row[:-1], None)

        with patched(content, "run_rows", failing), \
                self.assertRaisesRegex(MeasureError, "(?i)cannot add a.json: .*null"):
            store.add(loaded(), "a.json")
        self.assertEqual((store.count("sweeps"), store.count("runs")), (0, 0))
        self.assertTrue(store.add(loaded(), "a.json").new)

    def test_eight_writers_at_once_add_every_sweep_once(self):
        # Each opens the new store (all migrating it at once), adds sweeps
        # of its own and one that all of them add.
        added, failures = [], []

        def writer(number):
            try:
                with Store.open(self.url) as store:
                    for index in range(4):
                        added.append(store.add(loaded(label=f"w{number}-{index}"), "a.json"))
                    added.append(store.add(loaded(label="shared"), "a.json"))
            except Exception as error:  # noqa: BLE001  (said by the test)
                failures.append(error)

        # And a reader all along, which must never meet a sweep without all
        # its runs.
        done, halves, reads = threading.Event(), [], []

        def reader():
            try:
                with Store.open(self.url) as store:
                    # Once more after the writers are done: a reader that
                    # waited on the store's lock all along still reads.
                    finished = False
                    while not finished:
                        finished = done.is_set()
                        found = store.database.rows(
                            "SELECT s.id, s.run_count, count(r.position) FROM pelkin_sweeps s "
                            "LEFT JOIN pelkin_runs r ON r.sweep = s.id GROUP BY s.id, s.run_count")
                        halves.extend(row for row in found if row[1] != row[2])
                        reads.append(len(found))
            except Exception as error:  # noqa: BLE001  (said by the test)
                failures.append(error)

        watcher = threading.Thread(target=reader)
        watcher.start()
        threads = [threading.Thread(target=writer, args=(number,)) for number in range(WRITERS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        done.set()
        watcher.join(120)
        self.assertEqual(failures, [])
        self.assertEqual(halves, [])
        # The last read saw every sweep.
        self.assertEqual(reads[-1], WRITERS * 4 + 1)
        shared = [result for result in added if not result.new]
        self.assertEqual(len(shared), WRITERS - 1)
        self.assertEqual(len({result.sweep for result in shared}), 1)
        store = self.open_store()
        self.assertEqual(store.count("sweeps"), WRITERS * 4 + 1)
        self.assertEqual(store.count("runs"), (WRITERS * 4 + 1) * len(loaded().runs))

    def test_a_store_of_a_later_schema_is_refused(self):
        store = self.open_store()
        with store.database.transaction():
            store.database.execute("UPDATE pelkin_schema SET version = ?", (schema.LATEST + 1,))
        with self.assertRaisesRegex(MeasureError, f"version {schema.LATEST + 1}, newer than "
                                    f"this pelkin-sweep's \\({schema.LATEST}\\)"):
            self.open_store()

    def test_migrations_apply_in_order_whole_or_not_at_all(self):
        first = Migration(1, "a table", ("CREATE TABLE pelkin_notes (id {id}, text TEXT)",))
        self.open_store(migrations=(first,)).database.execute(
            "INSERT INTO pelkin_notes (text) VALUES (?)", ("kept",))

        def fill(database):
            database.execute("UPDATE pelkin_notes SET shouted = upper(text)")

        def fail(database):
            raise MeasureError("the second step failed")

        second = Migration(2, "a column, filled", (
            "ALTER TABLE pelkin_notes ADD COLUMN shouted TEXT", fill))
        broken = Migration(2, "a column, then a failure", (
            "ALTER TABLE pelkin_notes ADD COLUMN shouted TEXT", fail))
        with self.assertRaisesRegex(MeasureError, "the second step failed"):
            self.open_store(migrations=(first, broken))
        store = self.open_store(migrations=(first,))
        self.assertEqual(schema.stored_version(store.database), 1)
        self.assertEqual(store.database.rows("SELECT * FROM pelkin_notes"), [(1, "kept")])
        store = self.open_store(migrations=(first, second))
        self.assertEqual(schema.stored_version(store.database), 2)
        self.assertEqual(store.database.rows("SELECT text, shouted FROM pelkin_notes"),
                         [("kept", "KEPT")])

    def test_documents_read_again_by_a_new_version_are_keyed_again(self):
        store = self.open_store()
        store.add(loaded(), "a.json")
        # As an older version's reading would have stored it.
        older = json.dumps(document_json(loaded()), indent=1).encode()
        with store.database.transaction():
            store.database.execute("UPDATE pelkin_sweeps SET digest = ?, document = ?",
                                   ("older", content.stored(older)))
        later = Migration(schema.LATEST + 1, "documents read again", (schema.read_again,))
        store = self.open_store(migrations=(*schema.MIGRATIONS, later))
        self.assertFalse(store.add(loaded(), "a.json").new)
        self.assertEqual(store.count("sweeps"), 1)

    def check_migrated_fixture(self, store):
        """A store of an earlier schema, loaded from testdata/history, read
        by this version: its sweeps are there, whole and keyed as this
        version keys them."""
        self.assertEqual(schema.stored_version(store.database), schema.LATEST)
        for path in (THROUGHPUT, LATENCY):
            with self.subTest(path):
                result = store.add(loaded(path), path)
                self.assertFalse(result.new, "this version reads documents otherwise than "
                                 "the fixture's: a migration with schema.read_again keys "
                                 "the stored ones again")
                self.assertEqual(store.document(result.sweep), document_json(loaded(path)))
        self.assertEqual(store.count("runs"), sum(len(loaded(path).runs)
                                                  for path in (THROUGHPUT, LATENCY)))
