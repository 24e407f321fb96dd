"""Tests of pelkin_measure.history on a real PostgreSQL server that the
tests start themselves (postgres_server): the store's cases shared with
SQLite (history_cases), a server that cannot be reached, and a store of
each released schema migrated to this one.

Debian's psycopg imports into Debian's Python only: under another (the
suite's may be one first on PATH), one test runs this module again under
the interpreter that has it, or the tests say plainly what is missing."""

import os
import re
import subprocess
import sys
import unittest

import postgres_server
from history_cases import GATE, THROUGHPUT, WRITERS, StoreCases
from support import (HERE, TESTDATA, TemporaryFolder, load, run_forked, run_in_process,
                     save)
from pelkin_measure.history.store import Store
from pelkin_measure.core.failure import MeasureError

FIXTURES = os.path.join(TESTDATA, "history")
MISSING = postgres_server.what_is_missing()
try:
    import psycopg
except ImportError:
    psycopg = None
# Well inside the suite's 120 s for one entry.
RUN_AGAIN_SECONDS = 100
SERVER = None


def setUpModule():
    global SERVER
    if psycopg is not None and MISSING is None:
        SERVER = postgres_server.Server()


def tearDownModule():
    if SERVER is not None:
        SERVER.stop()


@unittest.skipIf(MISSING, MISSING)
@unittest.skipIf(psycopg is None, "run under the Python that has psycopg, by the test below")
class PostgreSQLStoreTests(StoreCases, TemporaryFolder):
    databases = 0

    def new_url(self):
        PostgreSQLStoreTests.databases += 1
        return SERVER.create_database(f"store_{PostgreSQLStoreTests.databases}")

    def test_a_server_that_cannot_be_reached_is_one_message(self):
        url = f"postgresql://pelkin@/pelkin?host={self.tmp}/nowhere"
        with self.assertRaisesRegex(MeasureError, f"^history {re.escape(url)}: cannot connect: "):
            Store.open(url)

    def test_eight_history_add_commands_at_once(self):
        # pelkin-sweep itself, eight processes at once forked from this
        # interpreter (the one with psycopg): each adds sweeps of its own and
        # one that all of them add.
        shared = self.path("shared.json")
        save(shared, {**load(THROUGHPUT), "label": "shared"})
        commands = []
        for writer in range(WRITERS):
            paths = []
            for index in range(3):
                paths.append(self.path(f"w{writer}-{index}.json"))
                save(paths[-1], {**load(THROUGHPUT), "label": f"w{writer}-{index}"})
            commands.append((None, ["history", "add", "--history", self.url, shared, *paths]))
        outcomes = run_forked(commands, together=True, python=[sys.executable])
        for outcome in outcomes:
            self.assertEqual(outcome.returncode, 0, outcome.stderr)
        said = "".join(outcome.stdout for outcome in outcomes)
        self.assertEqual(said.count(f"{shared}: added as sweep"), 1)
        self.assertEqual(said.count(f"{shared}: there already"), WRITERS - 1)
        with Store.open(self.url) as store:
            self.assertEqual(store.count("sweeps"), WRITERS * 3 + 1)
            self.assertEqual(store.count("runs"), (WRITERS * 3 + 1) * len(load(THROUGHPUT)["runs"]))

    def tool(self, *args):
        return run_in_process(list(args))

    def test_every_command_on_postgresql(self):
        # The commands on this server, as on SQLite (test_history_commands),
        # in this process: the one with psycopg.
        same, slower = (os.path.join(GATE, name) for name in ("b-same.json", "b-slower.json"))
        added = self.tool("history", "add", "--history", self.url, THROUGHPUT, same)
        self.assertEqual(added.returncode, 0, added.stderr)
        listed = self.tool("history", "list", "--history", self.url)
        self.assertEqual([line.split("\t")[6] for line in listed.stdout.splitlines()[1:]],
                         ["before", "same"])
        shown = self.tool("history", "show", "4K", "--history", self.url)
        self.assertEqual(len(shown.stdout.splitlines()), 3, shown.stderr)
        gate = self.tool("compare", "--against-history", self.url, "--fail-on-slower", "10",
                         slower)
        self.assertEqual(gate.returncode, 3, gate.stderr)
        self.assertIn("# A: sweep 2 (", gate.stdout)
        exported = self.tool("history", "export", "--history", self.url, "-o", self.path("out"))
        self.assertEqual(len(exported.stdout.splitlines()), 2, exported.stderr)
        again = self.tool("history", "add", "--history", self.url,
                          *exported.stdout.splitlines())
        self.assertEqual(again.stdout.count("there already"), 2, again.stderr)
        trend = self.tool("report", "--history", self.url, "-o", self.path("trend.html"))
        self.assertEqual(trend.returncode, 0, trend.stderr)

    def test_a_store_of_each_released_schema_is_migrated(self):
        for fixture in sorted(os.listdir(FIXTURES)):
            if not fixture.endswith(".postgresql.sql"):
                continue
            with self.subTest(fixture):
                url = self.new_url()
                with open(os.path.join(FIXTURES, fixture)) as dump, \
                        psycopg.connect(url, autocommit=True) as connection:
                    connection.execute(dump.read())
                self.check_migrated_fixture(self.open_store(url))


@unittest.skipIf(MISSING, MISSING)
@unittest.skipIf(psycopg is not None, "psycopg is here: the tests above ran")
class UnderThePythonWithPsycopg(unittest.TestCase):
    def test_the_postgresql_cases(self):
        python = postgres_server.psycopg_python()
        done = subprocess.run([python, "-m", "unittest", "-v", "test_history_postgres"],
                              cwd=HERE, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=RUN_AGAIN_SECONDS)
        sys.stderr.write(f"under {python}:\n{done.stderr}")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("skipped 'run under", done.stderr)


if __name__ == "__main__":
    unittest.main()
