"""Tests of pelkin-sweep plot, and of the sweep's --plot."""

import os
import shutil
import unittest

from support import COUNTING_PELKIN, SWEEP, SavedSweeps, run_tool


class PlotTests(SavedSweeps):
    def test_plot_path_is_checked_before_the_sweep(self):
        self.fake_pelkin(COUNTING_PELKIN)
        os.mkdir(self.path("folder.svg"))
        for path in (self.path("no/such/folder/curve.svg"), self.path("folder.svg")):
            with self.subTest(path=path):
                result = self.run_sweep("--sizes", "64", "--plot", path)
                self.assertEqual(result.returncode, 1)
                self.assertIn("cannot write the plot to", result.stderr)
                self.assertEqual(self.calls(), [])
        no_tools = self.path("empty-path")
        os.mkdir(no_tools)
        for command in (self.command("--sizes", "64", "--plot", self.path("c.svg")),
                        [*SWEEP, "plot", self.a, "-o", self.path("c.png")]):
            result = run_tool(command, env=dict(os.environ, PATH=no_tools))
            self.assertEqual(result.returncode, 1)
            self.assertIn("gnuplot not found (on Debian: apt-get install gnuplot-nox)",
                          result.stderr)
            self.assertEqual(self.calls(), [])
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         ["a.json", "b.json", "bin", "empty-path", "folder.svg", "user"])

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
    def test_plot_files(self):
        for name, magic in (("it's a `curve`.svg", b"<?xml"), ("curve.PNG", b"\x89PNG")):
            with self.subTest(name=name):
                path = self.path(name)
                result = run_tool([*SWEEP, "plot", self.a, self.b, "-o", path, "--log-y"])
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(path, "rb") as f:
                    picture = f.read()
                self.assertTrue(picture.startswith(magic))
                if name.endswith(".svg"):
                    for text in (b"before, same-llc", b"after, same-llc", b"pipe capacity 64K"):
                        self.assertIn(text, picture)
        self.fake_pelkin(COUNTING_PELKIN)
        result = self.run_sweep("--sizes", "0,64,4K", "--repeat", "1", "--plot",
                                self.path("sweep.svg"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.getsize(self.path("sweep.svg")) > 0)


if __name__ == "__main__":
    unittest.main()
