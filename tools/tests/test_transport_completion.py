"""Tests of the bash completion for pelkin-transport, with bash alone: the
completions for a few command lines, and its lists against the program's
--help."""

import os
import re
import subprocess
import unittest

from completing import BASH, bash_list, complete, completion_path

COMPLETION = completion_path("pelkin-transport")
PROGRAM = os.path.join(os.environ.get("PELKIN_BIN_DIR", ""), "pelkin-transport")


@unittest.skipUnless(BASH, "needs bash")
class TransportCompletionTests(unittest.TestCase):
    def test_completions(self):
        cases = {
            "pelkin-transport ": ["fifo", "futex", "mq", "pipe", "shm", "spin", "tcp", "unix",
                                  "vmsplice"],
            "pelkin-transport --cpus 2:3 --pipe-size 1M u": ["unix"],
            "pelkin-transport --cpus ": [],
            "pelkin-transport --p": ["--pipe-size"],
            "pelkin-transport shm ": [],
            "pelkin-transport shm 4K --c": ["--cpus"],
        }
        self.assertEqual(complete(COMPLETION, "_pelkin_transport", list(cases)), cases)

    @unittest.skipUnless(os.access(PROGRAM, os.X_OK), "needs the built pelkin-transport")
    def test_lists_match_the_help(self):
        help_text = subprocess.run([PROGRAM, "--help"], text=True, capture_output=True,
                                   timeout=30, check=True).stdout
        options = set(re.findall(r"^  (--[a-z-]+)", help_text, re.M))
        self.assertEqual(bash_list(COMPLETION, "_pelkin_transport_value_options"), options)
        self.assertEqual(bash_list(COMPLETION, "_pelkin_transport_options"),
                         options | {"--version", "--help", "-h"})
        transports = re.search(r"Transports: (.*?)\.\n(?!\S)", help_text, re.S).group(1)
        self.assertEqual(bash_list(COMPLETION, "_pelkin_transport_transports"),
                         set(re.findall(r"\b([a-z]+) \(", transports)))


if __name__ == "__main__":
    unittest.main()
