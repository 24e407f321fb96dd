"""Tests of the bash completion for pelkin-latency, with bash alone: the
completions for a few command lines, and its lists against the program's
--help."""

import os
import re
import subprocess
import tempfile
import unittest

from completing import BASH, bash_list, complete, completion_path
from pelkin_measure.model import transports

COMPLETION = completion_path("pelkin-latency")
PROGRAM = os.path.join(os.environ.get("PELKIN_BIN_DIR", ""), "pelkin-latency")


@unittest.skipUnless(BASH, "needs bash")
class LatencyCompletionTests(unittest.TestCase):
    def test_completions(self):
        with tempfile.TemporaryDirectory() as folder:
            open(os.path.join(folder, "rtt.json"), "w").close()
            cases = {
                "pelkin-latency --h": ["--help", "--histogram"],
                "pelkin-latency --transport u": ["unix"],
                "pelkin-latency --json ": ["rtt.json"],
                "pelkin-latency --cpus ": [],
                "pelkin-latency --cpus 2:3 4 ": [],
                "pelkin-latency 4 100 --w": ["--warmup"],
            }
            self.assertEqual(complete(COMPLETION, "_pelkin_latency", list(cases), folder), cases)
        self.assertEqual(bash_list(COMPLETION, "_pelkin_latency_transports"), set(transports.TRANSPORTS))

    @unittest.skipUnless(os.access(PROGRAM, os.X_OK), "needs the built pelkin-latency")
    def test_lists_match_the_help(self):
        help_text = subprocess.run([PROGRAM, "--help"], text=True, capture_output=True,
                                   timeout=30, check=True).stdout
        options = {option: bool(value) for option, value in
                   re.findall(r"^  (--[a-z-]+)( [A-Z]+)?", help_text, re.M)}
        self.assertEqual(bash_list(COMPLETION, "_pelkin_latency_options"),
                         set(options) | {"--version", "--help", "-h"})
        self.assertEqual(bash_list(COMPLETION, "_pelkin_latency_text_options"),
                         {option for option, valued in options.items() if valued}
                         - {"--json", "--transport"})


if __name__ == "__main__":
    unittest.main()
