"""Tests of bench/compare's command line, which shares the sweep's modules."""

import os
import tempfile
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


# pelkin at 100 MiB/s, the raw pipe at 100 and its same-work mode at 110,
# each logging how it was called.
FAKES = {
    "pelkin": 'printf "%s\\t100\\n" "$1"\n',
    "pelkin_sink": "exit 1\n",
    "pelkin_raw_pipe": 'echo "$*" >> "$(dirname "$0")/raw.log"\n'
                       'if [ "$1" = --same-work ]; then printf "%s\\t110\\n" "$2"; '
                       'else printf "%s\\t100\\n" "$1"; fi\n',
}


class WorkColumnTests(unittest.TestCase):
    def test_pelkin_is_held_to_the_same_work_reference(self):
        with tempfile.TemporaryDirectory() as bin_dir, tempfile.TemporaryDirectory() as locks:
            for name, body in FAKES.items():
                path = os.path.join(bin_dir, name)
                with open(path, "w") as fake:
                    fake.write("#!/bin/sh\n" + body)
                os.chmod(path, 0o755)
            result = run_tool([*PYTHON, BENCH, bin_dir, "--no-kernels", "--sizes", "1,64",
                               "--repeat", "2", "--time", "1"],
                              env=dict(os.environ, PELKIN_LOCK_DIR=locks))
            self.assertEqual(result.returncode, 0, result.stderr)
            rows = {line.split()[0] + " " + line.split()[1]: line
                    for line in result.stdout.splitlines() if line.endswith(("B", "]", "-"))
                    and line.split()[0].isdigit()}
            self.assertIn("pelkin/work", result.stdout)
            # No same-work run at 1 byte, where a counter byte can be '*'.
            self.assertIn(" - ", rows["1 B"])
            self.assertIn("0.909![ 0.909- 0.909]", rows["64 B"])
            self.assertIn("pelkin/work at 64 B 0.909 < 0.97", result.stdout.splitlines()[-1])
            with open(os.path.join(bin_dir, "raw.log")) as log:
                calls = log.read().split("\n")
            self.assertIn("--same-work 64 1", calls)
            self.assertFalse(any(call.startswith("--same-work 1 ") for call in calls))


if __name__ == "__main__":
    unittest.main()
