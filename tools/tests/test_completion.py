"""Tests of the bash completion for pelkin-sweep, with bash alone: the
completions for a few command lines, and its lists against the options the
program takes."""

import os
import re
import tempfile
import unittest

from completing import BASH, bash_list, complete, completion_path, run_bash
from support import run_in_process
from pelkin_measure.cli import history
from pelkin_measure.compare import sweeps
from pelkin_measure.model import metrics
from pelkin_measure.machine import topology
from pelkin_measure.model import transports
from pelkin_measure.render.table import FORMATS

COMPLETION = completion_path("pelkin-sweep")


def help_options(*argv):
    """{option: whether it takes a value} for every option that the --help of
    pelkin-sweep (or of a subcommand) lists."""
    options = {}
    for line in run_in_process([*argv, "--help"]).stdout.splitlines():
        invocations = re.match(r"  (-\S.*?)(?:  |$)", line)
        for invocation in invocations.group(1).split(", ") if invocations else []:
            option, _, metavar = invocation.partition(" ")
            options[option] = bool(metavar)
    return options


@unittest.skipUnless(BASH, "needs bash")
class CompletionTests(unittest.TestCase):
    def test_completions(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ["a.json", "b c.json", "notes.txt", "curve.svg", "curve.png"]:
                open(os.path.join(folder, name), "w").close()
            os.mkdir(os.path.join(folder, "old"))
            cases = {
                "pelkin-sweep --pl": ["--placement", "--plot"],
                "pelkin-sweep --placement s": ["same-cpu", "same-llc", "smt"],
                "pelkin-sweep --placement none,cross-": ["none,cross-llc", "none,cross-node"],
                "pelkin-sweep ": ["compare", "plot", "report", "show", "system", "history"],
                "pelkin-sweep history ": ["add", "export", "list", "show"],
                "pelkin-sweep history add ": ["a.json", "b c.json", "old"],
                "pelkin-sweep history show 4K --p": ["--placement"],
                "pelkin-sweep history list --since ": [],
                "pelkin-sweep system --": ["--help", "--json", "--links", "--pelkin",
                                            "--probe-time", "--root", "--sample"],
                "pelkin-sweep system ": [],
                "pelkin-sweep show ": ["a.json", "b c.json", "old"],
                "pelkin-sweep show a.json --": ["--format", "--help", "--runs", "--verbose"],
                "pelkin-sweep --time 100 ": [],
                "pelkin-sweep --sizes ": [],
                "pelkin-sweep --json ": ["a.json", "b c.json", "curve.png", "curve.svg",
                                         "notes.txt", "old"],
                "pelkin-sweep --plot ": ["curve.png", "curve.svg", "old"],
                "pelkin-sweep compare ": ["a.json", "b c.json", "old"],
                "pelkin-sweep compare a.json b": ["b c.json"],
                "pelkin-sweep compare a.json --": ["--across-machines", "--against-history",
                                                  "--alpha", "--baseline-label",
                                                  "--fail-on-costlier", "--fail-on-slower", "--format",
                                                  "--help",
                                                  "--ignore-state", "--json", "--since",
                                                  "--stat"],
                "pelkin-sweep plot a.json -o n": [],
                "pelkin-sweep plot a.json -o ": ["curve.png", "curve.svg", "old"],
                "pelkin-sweep plot a.json --output c": ["curve.png", "curve.svg"],
                "pelkin-sweep report a.json -o n": ["notes.txt"],
                "pelkin-sweep plot a.json --l": ["--linear-y", "--log-y"],
                "pelkin-sweep report a.json -o": ["-o"],
                "pelkin-sweep compare --stat p": ["peak"],
                "pelkin-sweep --metric l": ["latency"],
                "pelkin-sweep --transport fifo,u": ["fifo,unix"],
                "pelkin-sweep compare --stat r": ["ratio"],
            }
            answers = complete(COMPLETION, "_pelkin_sweep", list(cases), folder)
        self.assertEqual(run_bash(COMPLETION, "complete -p pelkin-sweep"),
                         "complete -F _pelkin_sweep pelkin-sweep\n")
        for line, expected in cases.items():
            with self.subTest(line=line):
                self.assertEqual(answers[line], sorted(expected))

    def test_lists_hold_what_the_program_takes(self):
        valued = set()
        for argv, name in [((), "_pelkin_sweep_options"),
                           (("compare",), "_pelkin_sweep_compare_options"),
                           (("plot",), "_pelkin_sweep_plot_options"),
                           (("system",), "_pelkin_sweep_system_options"),
                           (("report",), "_pelkin_sweep_report_options"),
                           (("show",), "_pelkin_sweep_show_options"),
                           *((("history", command), f"_pelkin_sweep_history_{command}_options")
                             for command in ("add", "list", "show", "export"))]:
            options = help_options(*argv)
            with self.subTest(argv=argv):
                self.assertEqual(bash_list(COMPLETION, name), set(options))
            valued |= {option for option, takes_value in options.items() if takes_value}
        # Every option that takes a value says which kind: --placement,
        # --transport, --stat, --metric, --state and --format have their own
        # lists, the others take a file or free text.
        self.assertEqual(bash_list(COMPLETION, "_pelkin_sweep_file_options")
                         | bash_list(COMPLETION, "_pelkin_sweep_text_options"),
                         valued - {"--placement", "--transport", "--stat", "--metric",
                                   "--state", "--format"})
        self.assertEqual(bash_list(COMPLETION, "_pelkin_sweep_formats"), set(FORMATS))
        self.assertEqual(bash_list(COMPLETION, "_pelkin_sweep_states"), {"fast", "slow"})
        self.assertEqual(bash_list(COMPLETION, "_pelkin_sweep_history_commands"),
                         set(history.MAINS))
        self.assertEqual(bash_list(COMPLETION, "_pelkin_sweep_stats"), set(sweeps.STATS))
        self.assertEqual(bash_list(COMPLETION, "_pelkin_sweep_metrics"), set(metrics.METRICS))
        self.assertEqual(bash_list(COMPLETION, "_pelkin_sweep_transports"), {*transports.TRANSPORTS, "all"})
        self.assertEqual(bash_list(COMPLETION, "_pelkin_sweep_placements"),
                         {*topology.CLASS_NAMES, "all"})

if __name__ == "__main__":
    unittest.main()
