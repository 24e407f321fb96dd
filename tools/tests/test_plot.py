"""Tests of pelkin-sweep plot, and of the sweep's --plot."""

import os
import re
import shlex
import shutil
import unittest

from patching import with_environment
from support import (COUNTING_PELKIN, SWEEP, SavedSweeps, load, run_in_process, run_tool,
                     save, saved_sweep)

# A fake gnuplot: keeps the script it is given, then does `draw`, whose
# standard output is the picture.
FAKE_GNUPLOT = r"""#!/bin/sh
cat > {script}
{draw}
"""
WHOLE_SVG = r"""printf '<svg>\n</svg>\n'"""


class FakeGnuplot(SavedSweeps):
    """pelkin-sweep with a fake gnuplot first on its PATH."""

    def setUp(self):
        super().setUp()
        self.script = self.path("script.gp")
        self.tools = self.path("tools")
        os.mkdir(self.tools)
        self.env = dict(os.environ, PATH=self.tools + os.pathsep + os.environ["PATH"])

    def fake_gnuplot(self, draw):
        path = os.path.join(self.tools, "gnuplot")
        with open(path, "w") as f:
            f.write(FAKE_GNUPLOT.format(script=shlex.quote(self.script), draw=draw))
        os.chmod(path, 0o755)


class PlotTests(SavedSweeps):
    def test_plot_path_is_checked_before_the_sweep(self):
        self.fake_pelkin(COUNTING_PELKIN)
        os.mkdir(self.path("folder.svg"))
        for path in (self.path("no/such/folder/curve.svg"), self.path("folder.svg")):
            with self.subTest(path=path):
                result = self.sweep_in_process("--sizes", "64", "--plot", path)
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
                result = run_in_process(["plot", self.a, self.b, "-o", path, "--log-y"])
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(path, "rb") as f:
                    picture = f.read()
                self.assertTrue(picture.startswith(magic))
                if name.endswith(".svg"):
                    for text in (b"before, same-llc", b"after, same-llc", b"pipe capacity 64K"):
                        self.assertIn(text, picture)
        self.fake_pelkin(COUNTING_PELKIN)
        result = self.sweep_in_process("--sizes", "0,64,4K", "--repeat", "1", "--plot",
                                       self.path("sweep.svg"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.getsize(self.path("sweep.svg")) > 0)


class PictureTests(FakeGnuplot):
    """A picture gnuplot could not finish never takes the requested name."""

    def test_an_unfinished_picture_fails_and_leaves_the_old_one(self):
        picture = self.path("c.svg")
        self.fake_gnuplot(WHOLE_SVG)
        # In this process, with the fake gnuplot first on its PATH.
        with with_environment(PATH=self.env["PATH"]):
            self.assertEqual(run_in_process(["plot", self.a, "-o", picture]).returncode, 0)
        with open(picture) as f:
            drawn = f.read()
        self.fake_pelkin(COUNTING_PELKIN)
        commands = {"plot -o": ["plot", self.a, "-o", picture],
                    "--plot": ["--pelkin", os.path.join(self.bin, "pelkin"), "--sizes", "64",
                               "--repeat", "1", "--plot", picture]}
        # As on a full disk, where gnuplot ends with status 0 all the same.
        for draw, message in ((":", "gnuplot wrote no complete picture for"),
                              ("""printf '<svg>\\n<g>'""",
                               "gnuplot wrote no complete picture for"),
                              ("echo 'cannot open the file' >&2; exit 1",
                               "gnuplot failed to draw")):
            for name, command in commands.items():
                with self.subTest(draw=draw, command=name):
                    self.fake_gnuplot(draw)
                    with with_environment(PATH=self.env["PATH"]):
                        result = run_in_process(command, cwd=self.user_dir)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(f"{message} {picture}", result.stderr)
                    with open(picture) as f:
                        self.assertEqual(f.read(), drawn)
                    # Nor is the temporary file beside it left.
                    self.assertEqual([name for name in os.listdir(self.tmp)
                                      if name.startswith(".")], [])


class ScriptTests(FakeGnuplot):
    """What plot asks of gnuplot, read from a fake gnuplot that keeps it."""

    def setUp(self):
        super().setUp()
        self.fake_gnuplot(WHOLE_SVG)

    def plot(self, *args):
        with with_environment(PATH=self.env["PATH"]):
            result = run_in_process(["plot", *args, "-o", self.path("c.svg")])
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

    def test_a_log_axis_is_labelled_at_1_2_5_steps_or_even_ones_where_short(self):
        # (lowest and highest median, labels): 3 runs a cell give no bars.
        for low, high, labels in ((60, 100, ["50", "100", "150"]),
                                  (30, 150, ["50", "100", "200"]),
                                  (5, 9000, ["10", "100", "1000", "10000"])):
            with self.subTest(low=low, high=high):
                path = self.path("short.json")
                save(path, saved_sweep("short", {64: [low] * 3, 4096: [high] * 3}))
                script = self.plot(path)
                ytics = re.search(r"set ytics \((.*)\)", script)[1]
                self.assertEqual(re.findall(r"'([^']*)' [0-9.e+]+", ytics), labels)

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

    def test_the_legend_sits_below_the_frame_with_room_above_the_highest_point(self):
        script = self.plot(self.a, self.b)
        frame_bottom = float(re.search(r"set bmargin at screen ([0-9.e-]+)", script)[1])
        key_top = float(re.search(r"set key at screen [0-9.e-]+, screen ([0-9.e-]+) left top",
                                  script)[1])
        self.assertLess(key_top, frame_bottom)
        top = float(re.search(r"set yrange \[[0-9.e-]+:([0-9.e-]+)\]", script)[1])
        self.assertGreater(top, 1.4 * 1550)  # the highest run of the two files

    def test_error_bars_only_where_an_interval_exists_and_the_key_says_why(self):
        # A has 6 runs a cell, the fewest that give an interval; C only 3.
        c = saved_sweep("short", {64: [50, 51, 52], 4096: [1000, 1001, 1002]})
        c_path = self.path("c.json")
        save(c_path, c)
        for files, title, bars in (([self.a], "median and 95% interval", [True]),
                                   ([c_path], "median\n", [False]),
                                   ([self.a, c_path], "median and 95% interval",
                                    [True, False])):
            with self.subTest(files=files):
                script = self.plot(*files)
                self.assertIn(f"throughput, {title}".replace("\n", "'"), script)
                plots = [line for line in script.splitlines() if "$series" in line
                         and "using" in line]
                self.assertEqual(["yerrorlines" in line for line in plots], bars)
                for line, drawn in zip(plots, bars):
                    self.assertEqual("3 runs: too few for an interval" in line, not drawn)

    def test_p99_is_dashed_in_its_p50s_colour(self):
        from test_latency_sweep import latency_sweep
        document = latency_sweep("curve", [20, 21, 22, 20, 21, 23])
        document["runs"] += [{**run, "placement": "4:5"} for run in document["runs"]]
        save(self.a, document)
        plots = [line for line in self.plot(self.a).splitlines() if "using" in line]
        styles = [re.search(r"linestyle (\d+)( dashtype 2)?", line).groups() for line in plots]
        self.assertEqual(styles, [("1", None), ("1", " dashtype 2"),
                                  ("2", None), ("2", " dashtype 2")])

    def test_series_past_the_tenth_take_colours_of_their_own(self):
        paths = []
        for index in range(12):
            paths.append(self.path(f"s{index}.json"))
            save(paths[-1], saved_sweep(f"s{index}", {64: [10 + index] * 6}))
        script = self.plot(*paths)
        styles = [int(number) for number in re.findall(r"using .* linestyle (\d+)", script)]
        self.assertEqual(styles, list(range(1, 13)))
        colours = {int(number): colour for number, colour in
                   re.findall(r"set style line (\d+) linecolor rgb '(#[0-9a-f]{6})'", script)}
        self.assertEqual(len({colours[style] for style in styles}), 12, colours)

    def test_the_version_goes_to_the_legend_only_where_it_differs(self):
        for path in (self.a, self.b):
            sweep = load(path)
            sweep["context"]["pelkin_version"] = "pelkin 0.3.0"
            save(path, sweep)
        script = self.plot(self.a, self.b)
        [title] = [line for line in script.splitlines() if line.startswith("set title")]
        self.assertIn("'pelkin 0.3.0; ", title)
        self.assertIn("title 'before, same-llc'", script)


if __name__ == "__main__":
    unittest.main()
