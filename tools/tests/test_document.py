"""Tests of pelkin_measure.document: what a saved sweep must hold to be read."""

import os
import tempfile
import unittest

from support import save, saved_sweep
from pelkin_measure import document
from pelkin_measure.units import MeasureError


class LoadTests(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name

    def test_files_that_are_not_sweeps_are_refused_with_the_reason(self):
        good = saved_sweep("x", {64: [1.0]})
        bad_run = dict(good, runs=[{"size": 64, "mib_s": 1.0}])
        for name, content, message in (
                ("missing.json", None, "cannot read"),
                ("text.json", "not json", "is not JSON"),
                ("list.json", [], "is not a sweep saved by pelkin-sweep"),
                ("other.json", {"runs": []}, "is not a sweep saved by pelkin-sweep"),
                ("run.json", bad_run, "a run lacks its size, placement or figure")):
            with self.subTest(name=name):
                path = os.path.join(self.tmp, name)
                if isinstance(content, str):
                    with open(path, "w") as f:
                        f.write(content)
                elif content is not None:
                    save(path, content)
                with self.assertRaises(MeasureError) as raised:
                    document.measured_cells(document.load_sweep(path), path)
                self.assertIn(message, str(raised.exception))
                self.assertIn(path, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
