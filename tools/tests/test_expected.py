"""Every output of pelkin-sweep that a saved file fully decides, byte for
byte against testdata/expected: show's and compare's tables piped and on a
terminal, compare's and system's JSON, system's text, plot's gnuplot script
and the HTML report. Each case is a command run in testdata, so that the
outputs name the files as they are written here.

After a deliberate change of an output, rewrite the files with
`PELKIN_UPDATE_TESTDATA=1 python3 -m unittest test_expected` in tools/tests,
and read the diff.
"""

import os
import re
import shlex
import unittest

from patching import with_environment
from support import SWEEP, TESTDATA, TemporaryFolder, run_in_process, run_on_terminal

EXPECTED = os.path.join(TESTDATA, "expected")
# Bars on a terminal fill its width.
COLUMNS = "100"

# (expected file, command after pelkin-sweep, how it runs): "piped" in this
# process, "terminal" on a pty of its own, "plot" with a fake gnuplot whose
# script is the output. Standard error, where a command writes any, is kept
# beside standard output as FILE.stderr.
CASES = [
    ("show-sweep.tsv", ["show", "show/sweep.json"], "piped"),
    ("show-sweep.txt", ["show", "show/sweep.json"], "terminal"),
    ("show-latency.tsv", ["show", "report/latency.json"], "piped"),
    ("show-latency.txt", ["show", "report/latency.json"], "terminal"),
    ("show-variants.tsv", ["show", "report/variants.json"], "piped"),
    ("show-variants.txt", ["show", "report/variants.json"], "terminal"),
    ("show-old-schema.tsv", ["show", "slow-states/a1.json"], "piped"),
    ("show-runs.tsv", ["show", "--runs", "report/once.json"], "piped"),
    ("show-runs.txt", ["show", "--runs", "report/once.json"], "terminal"),
    ("compare-three.tsv", ["compare", "--stat", "median", "compare/a.json", "compare/b.json",
                           "compare/c.json"], "piped"),
    ("compare-three.txt", ["compare", "--stat", "median", "compare/a.json", "compare/b.json",
                           "compare/c.json"], "terminal"),
    ("compare-reference.tsv", ["compare", "slow-states/reference-1.json",
                               "slow-states/reference-3.json"], "piped"),
    ("compare-reference.txt", ["compare", "slow-states/reference-1.json",
                               "slow-states/reference-3.json"], "terminal"),
    ("compare-variants.json", ["compare", "--json", "-", "slow-states/variant-base.json",
                               "slow-states/variant-x4.json"], "piped"),
    ("compare-variants.txt", ["compare", "slow-states/variant-base.json",
                              "slow-states/variant-x4.json"], "terminal"),
    ("compare-gate.tsv", ["compare", "--fail-on-slower", "5", "gate/a.json",
                          "gate/b-slower.json", "gate/b-not-comparable.json"], "piped"),
    ("compare-latency.tsv", ["compare", "--fail-on-slower", "5", "gate/latency-a.json",
                             "gate/latency-b-slower.json"], "piped"),
    ("compare-latency.txt", ["compare", "gate/latency-a.json", "gate/latency-b-slower.json"],
     "terminal"),
    ("compare-machines.tsv", ["compare", "--across-machines", "gate/a.json",
                              "gate/b-other-machine.json"], "piped"),
    ("compare-machines.json", ["compare", "--json", "-", "--across-machines", "gate/a.json",
                               "gate/b-other-machine.json"], "piped"),
    *[(f"system-{machine}.txt", ["system", "--sample", "0", "--root", f"machines/{machine}"],
       "piped") for machine in ("isolated-boost", "vm-steal", "cgroup-quota", "missing")],
    *[(f"system-{machine}.json", ["system", "--sample", "0", "--json", "-", "--root",
                                  f"machines/{machine}"], "piped")
      for machine in ("isolated-boost", "vm-steal")],
    ("plot-reference.gp", ["plot", "slow-states/reference-1.json",
                           "slow-states/reference-3.json"], "plot"),
    ("plot-latency.gp", ["plot", "--linear-y", "report/latency.json"], "plot"),
    ("plot-variants.gp", ["plot", "slow-states/variant-base.json",
                          "slow-states/variant-x4.json", "report/variants.json"], "plot"),
    ("report-one.html", ["report", "-o", "-", "slow-states/reference-1.json"], "piped"),
    ("report-two.html", ["report", "-o", "-", "slow-states/reference-1.json",
                         "slow-states/reference-3.json"], "piped"),
    ("report-variants.html", ["report", "-o", "-", "report/variants.json"], "piped"),
    ("report-latency.html", ["report", "-o", "-", "report/latency.json",
                             "report/pelkin-latency.json"], "piped"),
    ("report-old-schema.html", ["report", "-o", "-", "slow-states/a1.json",
                                "gate/a.json"], "piped"),
    ("report-once.html", ["report", "-o", "-", "report/once.json"], "piped"),
    ("report-transports.html", ["report", "-o", "-", "report/transports.json"], "piped"),
    ("report-gate.html", ["report", "-o", "-", "--fail-on-slower", "5", "gate/a.json",
                          "gate/b-slower.json", "gate/b-not-comparable.json"], "piped"),
]

# A fake gnuplot: keeps the script it is given, draws a whole picture.
FAKE_GNUPLOT = """#!/bin/sh
cat > {script}
printf '<svg>\\n</svg>\\n'
"""


def masked(text, folder):
    """What in these outputs is not the files' own, in one place: the
    temporary folder a plot is written to, and how long system's sample of
    0 s took in fact."""
    text = re.sub(re.escape(folder), "TMP", text)
    text = re.sub(r"over [0-9.]+ s;", "over 0 s;", text)
    return re.sub(r'"seconds": [0-9.e-]+', '"seconds": 0.0', text)


class ExpectedOutputTests(TemporaryFolder):
    def run_case(self, argv, how):
        if how == "terminal":
            return run_on_terminal([*SWEEP, *argv], cwd=TESTDATA,
                                   env=dict(os.environ, COLUMNS=COLUMNS))
        if how == "piped":
            with with_environment(COLUMNS=COLUMNS):
                return run_in_process(argv, cwd=TESTDATA)
        tools = self.path("tools")
        os.makedirs(tools, exist_ok=True)
        script = self.path("script.gp")
        with open(os.path.join(tools, "gnuplot"), "w") as f:
            f.write(FAKE_GNUPLOT.format(script=shlex.quote(script)))
        os.chmod(os.path.join(tools, "gnuplot"), 0o755)
        with with_environment(PATH=tools + os.pathsep + os.environ["PATH"]):
            result = run_in_process([*argv, "-o", self.path("plot.svg")], cwd=TESTDATA)
        with open(script) as f:
            result.stdout = f.read()
        return result

    def check(self, name, text):
        path = os.path.join(EXPECTED, name)
        if os.environ.get("PELKIN_UPDATE_TESTDATA"):
            if text:
                os.makedirs(EXPECTED, exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
            elif os.path.exists(path):
                os.remove(path)
        if not text:
            self.assertFalse(os.path.exists(path), f"{name} is expected, and was not written")
            return
        with open(path) as f:
            self.assertEqual(text, f.read(), name)

    def test_outputs(self):
        for name, argv, how in CASES:
            with self.subTest(name):
                result = self.run_case(argv, how)
                # The gate's status (3) where a later file is slower.
                self.assertIn(result.returncode, (0, 3), result.stderr)
                self.check(name, masked(result.stdout, self.tmp))
                self.check(name + ".stderr", masked(result.stderr, self.tmp))

    def test_every_expected_file_has_its_case(self):
        named = {name for name, _, _ in CASES} | {f"{name}.stderr" for name, _, _ in CASES}
        self.assertLessEqual(set(os.listdir(EXPECTED)), named)


if __name__ == "__main__":
    unittest.main()
