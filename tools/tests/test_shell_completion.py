"""The zsh and fish completions of every installed program, asked by the real
shells: the same answers as bash's for a table of command lines, and the
same options as bash's everywhere options complete (bash's lists are held
to each program's --help by the tests beside this one)."""

import os
import tempfile
import unittest

from completing import (BASH, FISH, FOLDER, ZSH, complete, complete_fish, complete_zsh,
                        completion_path)

PROGRAMS = sorted({name.rsplit(".", 1)[0] for name in os.listdir(FOLDER)})

FILES = ["a.json", "b c.json", "curve.png", "curve.svg", "notes.txt", "old"]
# The completions each shell should offer at the end of each line, in a
# folder holding FILES (old a folder).
CASES = {
    "pelkin-sweep --pl": ["--placement", "--plot"],
    "pelkin-sweep --placement none,cross-": ["none,cross-llc", "none,cross-node"],
    "pelkin-sweep ": ["compare", "history", "plot", "report", "show", "system"],
    "pelkin-sweep history ": ["add", "export", "list", "show"],
    "pelkin-sweep history add ": ["a.json", "b c.json", "old"],
    "pelkin-sweep show ": ["a.json", "b c.json", "old"],
    "pelkin-sweep show a.json --": ["--format", "--help", "--runs", "--verbose"],
    "pelkin-sweep --sizes ": [],
    "pelkin-sweep --json ": FILES,
    "pelkin-sweep --plot ": ["curve.png", "curve.svg", "old"],
    "pelkin-sweep compare a.json b": ["b c.json"],
    "pelkin-sweep compare --stat p": ["peak"],
    "pelkin-sweep --metric l": ["latency"],
    "pelkin-sweep --format m": ["markdown"],
    "pelkin-sweep show --format j": ["json"],
    "pelkin-sweep --format j": [],
    "pelkin-sweep --transport fifo,u": ["fifo,unix"],
    "pelkin-sweep plot a.json -o ": ["curve.png", "curve.svg", "old"],
    "pelkin-sweep plot a.json --l": ["--linear-y", "--log-y"],
    "pelkin-sweep report a.json -o n": ["notes.txt"],
    "pelkin-sweep system --root ": ["old"],
    "pelkin-latency --transport u": ["unix"],
    "pelkin-latency --transport f": ["fifo", "futex"],
    "pelkin-sweep --transport s": ["shm", "spin"],
    "pelkin-latency --json ": FILES,
    "pelkin-latency --cpus ": [],
    "pelkin-latency --cpus 2:3 4 ": [],
    "pelkin-latency 4 100 --w": ["--warmup"],
    "pelkin-transport ": ["fifo", "futex", "mq", "pipe", "shm", "spin", "tcp", "unix",
                          "vmsplice"],
    "pelkin-transport --cpus 2:3 --pipe-size 1M u": ["unix"],
    "pelkin-transport --cpus ": [],
    "pelkin-transport shm ": [],
    "pelkin-transport shm 4K --c": ["--cpus"],
    "pelkin-probe --s": ["--serve", "--size"],
    "pelkin-probe --time ": [],
    "pelkin-probe --size ": [],
    "pelkin --": ["--help", "--version"],
    "pelkin 4096 --": [],
    "pelkin_sink ": FILES,
    "pelkin_sink pipe ": [],
    "pelkin_raw_pipe --": ["--help", "--same-work", "--version"],
    "pelkin_raw_pipe --same-work 4096 --": [],
}
# The lines where options complete: every option the program or its
# subcommand takes.
OPTIONS = ["pelkin -", "pelkin_sink -", "pelkin_raw_pipe -", "pelkin-latency -",
           "pelkin-transport -", "pelkin-probe -", "pelkin-sweep -",
           *(f"pelkin-sweep {subcommand} -"
             for subcommand in ("compare", "plot", "report", "show", "system", "history add",
                                "history list", "history show", "history export"))]


def bash_answers(lines, cwd):
    """What bash's completions offer for the lines, program by program."""
    found = {}
    for program in PROGRAMS:
        mine = [line for line in lines if line.split()[0] == program]
        if mine:
            function = "_" + program.replace("-", "_")
            found.update(complete(completion_path(program), function, mine, cwd))
    return found


class CompletionFilesTests(unittest.TestCase):
    def test_every_program_has_one_for_each_shell(self):
        self.assertEqual(sorted(os.listdir(FOLDER)),
                         sorted(f"{program}.{shell}" for program in PROGRAMS
                                for shell in ("bash", "zsh", "fish")))
        for program in PROGRAMS:
            with open(completion_path(program, "zsh")) as f:
                self.assertEqual(f.readline(), f"#compdef {program}\n")


class ShellCompletionTests(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        for name in FILES:
            if name == "old":
                os.mkdir(os.path.join(self.folder, name))
            else:
                open(os.path.join(self.folder, name), "w").close()

    def check(self, answers, expected, shell):
        for line, offered in expected.items():
            with self.subTest(shell=shell, line=line):
                self.assertEqual(answers[line], sorted(offered))

    def options(self):
        """{line of OPTIONS: bash's answer}, which each shell must match."""
        self.assertTrue(BASH, "needs bash")
        options = bash_answers(OPTIONS, self.folder)
        self.assertTrue(all(options.values()), options)
        return options

    @unittest.skipUnless(ZSH, "needs zsh (./do test installs it)")
    def test_zsh(self):
        options = self.options()
        lines = [*CASES, *OPTIONS]
        answers = complete_zsh(PROGRAMS, lines, self.folder)
        self.check(answers, {**CASES, **options}, "zsh")

    @unittest.skipUnless(FISH, "needs fish (./do test installs it)")
    def test_fish(self):
        options = self.options()
        self.check(complete_fish(PROGRAMS, [*CASES, *OPTIONS], self.folder),
                   {**CASES, **options}, "fish")

    @unittest.skipUnless(BASH, "needs bash")
    def test_bash_gives_the_same_answers(self):
        # The table is the three shells' common ground: bash's own tests hold
        # it to more, the others to this.
        self.check(bash_answers(list(CASES), self.folder), CASES, "bash")


if __name__ == "__main__":
    unittest.main()
