"""Tests of pelkin-sweep plot, and of the sweep's --plot."""

import os
import shutil
import unittest

from support import COUNTING_PELKIN, SWEEP, SavedSweeps, load, run_tool, save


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


class ScriptTests(SavedSweeps):
    """What plot asks of gnuplot, read from a fake gnuplot that keeps it."""

    def setUp(self):
        super().setUp()
        self.script = self.path("script.gp")
        tools = self.path("tools")
        os.mkdir(tools)
        self.write_program("gnuplot", f"#!/bin/sh\ncat > {self.script}\n")
        os.rename(os.path.join(self.bin, "gnuplot"), os.path.join(tools, "gnuplot"))
        self.env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])

    def plot(self, *args):
        result = run_tool([*SWEEP, "plot", *args, "-o", self.path("c.svg")], env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.script) as f:
            return f.read()

    def test_log_throughput_axis_by_default(self):
        for args, present, absent in (
                ([], "set logscale y\n", "set yrange [0:"),
                (["--log-y"], "set logscale y\n", "set yrange [0:"),
                (["--linear-y"], "set yrange [0:", "set logscale y")):
            with self.subTest(args=args):
                script = self.plot(self.a, *args)
                self.assertIn(present, script)
                self.assertNotIn(absent, script)

    def test_series_carry_their_own_context_and_the_title_what_is_shared(self):
        a, b = load(self.a), load(self.b)
        a["settings"]["placements"] = [{"name": "same-llc", "sender_cpus": [2],
                                        "receiver_cpus": [3]}]
        a["context"].update(pelkin_version="pelkin 0.3.0 (commit aaa)", cpu_model="EPYC")
        b["context"].update(pelkin_version="pelkin 0.4.0 (commit bbb)", cpu_model="EPYC",
                            hostname="other")
        save(self.a, a)
        save(self.b, b)
        script = self.plot(self.a, self.b)
        self.assertIn("'before, same-llc (2:3), pelkin 0.3.0 (commit aaa)'", script)
        self.assertIn("'after, same-llc, pelkin 0.4.0 (commit bbb)'", script)
        [title] = [line for line in script.splitlines() if line.startswith("set title")]
        self.assertIn("'EPYC; 6 rounds of 250 ms runs'", title)
        self.assertNotIn("box", title)  # one host of two
        self.assertIn("pipe capacity 64K", script)  # both have it


if __name__ == "__main__":
    unittest.main()
