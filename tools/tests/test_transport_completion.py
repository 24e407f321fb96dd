"""Tests of the bash completion for pelkin-transport, with bash alone: the
completions for a few command lines, and its lists against the program's
--help."""

import os
import re
import shlex
import shutil
import subprocess
import unittest

from support import TOOLS

COMPLETION = os.path.join(TOOLS, "completion", "pelkin-transport.bash")
BASH = shutil.which("bash")
PROGRAM = os.path.join(os.environ.get("PELKIN_BIN_DIR", ""), "pelkin-transport")


def complete(lines):
    """{line: the completions bash offers at its end}, all in one bash."""
    script = [f". {shlex.quote(COMPLETION)}"]
    for line in lines:
        words = shlex.split(line) + ([""] if line.endswith(" ") else [])
        script += [f"COMP_WORDS=({' '.join(shlex.quote(w) for w in words)})",
                   f"COMP_CWORD={len(words) - 1}", "_pelkin_transport",
                   "printf '%s\\n' \"${COMPREPLY[@]}\" '--end--'"]
    result = subprocess.run([BASH, "--norc", "--noprofile", "-c", "\n".join(script)],
                            text=True, capture_output=True, timeout=30,
                            stdin=subprocess.DEVNULL, check=True)
    answers = result.stdout.split("--end--\n")[:len(lines)]
    return {line: sorted(filter(None, answer.split("\n")))
            for line, answer in zip(lines, answers)}


def bash_list(name):
    result = subprocess.run([BASH, "--norc", "--noprofile", "-c",
                             f". {shlex.quote(COMPLETION)}; echo ${name}"],
                            text=True, capture_output=True, timeout=30,
                            stdin=subprocess.DEVNULL, check=True)
    return set(result.stdout.split())


@unittest.skipUnless(BASH, "needs bash")
class TransportCompletionTests(unittest.TestCase):
    def test_completions(self):
        cases = {
            "pelkin-transport ": ["fifo", "pipe", "shm", "tcp", "unix", "vmsplice"],
            "pelkin-transport --cpus 2:3 --pipe-size 1M u": ["unix"],
            "pelkin-transport --cpus ": [],
            "pelkin-transport --p": ["--pipe-size"],
            "pelkin-transport shm ": [],
            "pelkin-transport shm 4K --c": ["--cpus"],
        }
        self.assertEqual(complete(list(cases)), cases)

    @unittest.skipUnless(os.access(PROGRAM, os.X_OK), "needs the built pelkin-transport")
    def test_lists_match_the_help(self):
        help_text = subprocess.run([PROGRAM, "--help"], text=True, capture_output=True,
                                   timeout=30, check=True).stdout
        options = set(re.findall(r"^  (--[a-z-]+)", help_text, re.M))
        self.assertEqual(bash_list("_pelkin_transport_value_options"), options)
        self.assertEqual(bash_list("_pelkin_transport_options"),
                         options | {"--version", "--help", "-h"})
        transports = re.search(r"Transports: (.*?)\.\n(?!\S)", help_text, re.S).group(1)
        self.assertEqual(bash_list("_pelkin_transport_transports"),
                         set(re.findall(r"\b([a-z]+) \(", transports)))


if __name__ == "__main__":
    unittest.main()
