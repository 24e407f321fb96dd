"""Tests of bench/compare's command line, which shares the sweep's modules."""

import os
import unittest

from support import PYTHON, TOOLS, run_tool

BENCH = os.path.join(TOOLS, os.pardir, "bench", "compare")


class OptionTests(unittest.TestCase):
    def test_options_are_spelt_out(self):
        for args in (["--repet", "3"], ["--rep", "3"], ["--no-kern"], ["--size", "4K"]):
            with self.subTest(args=args):
                result = run_tool([*PYTHON, BENCH, "bin", *args])
                self.assertEqual(result.returncode, 2)
                self.assertIn("unrecognized arguments", result.stderr)


if __name__ == "__main__":
    unittest.main()
