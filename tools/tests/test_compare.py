"""Tests of pelkin-sweep compare on small saved sweeps."""

import unittest

from support import SWEEP, SavedSweeps, load, run_tool


class CompareTests(SavedSweeps):
    def compare(self, *args):
        return run_tool([*SWEEP, "compare", "--stat", "median", *args])

    def test_compare(self):
        result = self.compare(self.a, self.b)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[:2], [f"# A: before ({self.a})", f"# B: after ({self.b})"])
        header = lines[2].split("\t")
        rows = {tuple(line.split("\t")[:2]): dict(zip(header, line.split("\t")))
                for line in lines[3:] if not line.startswith("#")}
        self.assertEqual(rows["64", "same-llc"]["change_pct_B"], "19.05")
        self.assertEqual(rows["64", "same-llc"]["p_B"], "0.002165")  # 2/924, exact
        self.assertEqual(rows["4096", "same-llc"]["verdict_B"], "~")
        self.assertEqual((rows["1048576", "same-llc"]["median_B"],
                          rows["1048576", "same-llc"]["change_pct_B"]), ("-", "-"))
        self.assertEqual(rows["16384", "same-llc"]["median_A"], "-")
        self.assertIn("# 1M same-llc: only in " + self.a, lines)
        self.assertIn("# 16K same-llc: only in " + self.b, lines)
        out = self.path("compare.json")
        self.assertEqual(self.compare(self.a, self.b, "--json", out).returncode, 0)
        geomean = load(out)["geomean"]
        self.assertEqual(geomean["cells"], 2)
        self.assertAlmostEqual(geomean["changes_pct"][0],
                               100 * (((62.5 * 1002.0) / (52.5 * 1001.0)) ** 0.5 - 1))

    def test_compare_refuses_other_files(self):
        junk = self.path("junk.json")
        with open(junk, "w") as f:
            f.write('{"runs": []}')
        for path, message in ((junk, "is not a sweep saved by pelkin-sweep"),
                              (self.path("missing.json"), "cannot read")):
            result = self.compare(self.a, path)
            self.assertEqual(result.returncode, 1)
            self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main()
