"""Tests of the bash completion for pelkin-latency, with bash alone: the
completions for a few command lines, and its lists against the program's
--help."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

from support import TOOLS
from pelkin_measure import transports

COMPLETION = os.path.join(TOOLS, "completion", "pelkin-latency.bash")
BASH = shutil.which("bash")
PROGRAM = os.path.join(os.environ.get("PELKIN_BIN_DIR", ""), "pelkin-latency")


def bash(script, cwd=None):
    return subprocess.run([BASH, "--norc", "--noprofile", "-c",
                           f"set -u\n. {shlex.quote(COMPLETION)}\n{script}"], cwd=cwd,
                          text=True, capture_output=True, timeout=30,
                          stdin=subprocess.DEVNULL, check=True).stdout


def complete(lines, cwd):
    """{line: the completions bash offers at its end}, all in one bash."""
    script = []
    for line in lines:
        words = shlex.split(line) + ([""] if line.endswith(" ") else [])
        script += [f"COMP_WORDS=({' '.join(shlex.quote(w) for w in words)})",
                   f"COMP_CWORD={len(words) - 1}", "_pelkin_latency",
                   "printf '%s\\n' \"${COMPREPLY[@]}\" '--end--'"]
    answers = bash("\n".join(script), cwd).split("--end--\n")[:len(lines)]
    return {line: sorted(filter(None, answer.split("\n")))
            for line, answer in zip(lines, answers)}


def bash_list(name):
    return set(bash(f"echo ${name}").split())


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
            self.assertEqual(complete(list(cases), folder), cases)
        self.assertEqual(bash_list("_pelkin_latency_transports"), set(transports.TRANSPORTS))

    @unittest.skipUnless(os.access(PROGRAM, os.X_OK), "needs the built pelkin-latency")
    def test_lists_match_the_help(self):
        help_text = subprocess.run([PROGRAM, "--help"], text=True, capture_output=True,
                                   timeout=30, check=True).stdout
        options = {option: bool(value) for option, value in
                   re.findall(r"^  (--[a-z-]+)( [A-Z]+)?", help_text, re.M)}
        self.assertEqual(bash_list("_pelkin_latency_options"),
                         set(options) | {"--version", "--help", "-h"})
        self.assertEqual(bash_list("_pelkin_latency_text_options"),
                         {option for option, valued in options.items() if valued}
                         - {"--json", "--transport"})


if __name__ == "__main__":
    unittest.main()
