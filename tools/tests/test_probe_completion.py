"""Tests of the bash completion for pelkin-probe, with bash alone: the
completions for a few command lines, and its lists against the program's
--help."""

import os
import re
import subprocess
import unittest

from completing import BASH, bash_list, complete, completion_path

COMPLETION = completion_path("pelkin-probe")
PROGRAM = os.path.join(os.environ.get("PELKIN_BIN_DIR", ""), "pelkin-probe")


@unittest.skipUnless(BASH, "needs bash")
class ProbeCompletionTests(unittest.TestCase):
    def test_completions(self):
        cases = {
            "pelkin-probe --": ["--help", "--serve", "--size", "--time", "--version"],
            "pelkin-probe --size ": [],
            "pelkin-probe --s": ["--serve", "--size"],
            "pelkin-probe --time ": [],
            "pelkin-probe --time 5 --se": ["--serve"],
            "pelkin-probe ": [],
        }
        self.assertEqual(complete(COMPLETION, "_pelkin_probe", list(cases)), cases)

    @unittest.skipUnless(os.access(PROGRAM, os.X_OK), "needs the built pelkin-probe")
    def test_lists_match_the_help(self):
        help_text = subprocess.run([PROGRAM, "--help"], text=True, capture_output=True,
                                   timeout=30, check=True).stdout
        options = {option: bool(value) for option, value in
                   re.findall(r"^  (--[a-z-]+)( [A-Z]+)?", help_text, re.M)}
        self.assertEqual(bash_list(COMPLETION, "_pelkin_probe_options"),
                         set(options) | {"--version", "--help", "-h"})
        self.assertEqual(bash_list(COMPLETION, "_pelkin_probe_value_options"),
                         {option for option, valued in options.items() if valued})


if __name__ == "__main__":
    unittest.main()
