"""The README and the man pages against the tree they describe: the Layout
table (a row for every top-level folder, naming what is there, every folder
inside it and what its code includes), the installed programs (each in the README's lists, with a
man page that every other page reaches through SEE ALSO), the guides
(each named where a reader looks for them) and the recipes' commands (each
option still taken). They drifted within one change
before; each message says which side to mend."""

import importlib.machinery
import importlib.util
import os
import re
import shlex
import subprocess
import unittest

from support import SWEEP, TESTDATA, TOOLS, ForkedSweep

REPO = os.path.dirname(TOOLS)


def read(*path):
    with open(os.path.join(REPO, *path), encoding="utf-8") as f:
        return f.read()


def tracked_files():
    """The files git tracks, or None outside a git checkout."""
    try:
        result = subprocess.run(["git", "-C", REPO, "ls-files", "-z"], capture_output=True,
                                timeout=30, stdin=subprocess.DEVNULL)
    except OSError:
        return None
    if result.returncode != 0:
        return None
    return [name for name in result.stdout.decode().split("\0") if name]


def section(text, heading):
    """The lines of a Markdown section, from its heading to the next."""
    lines = text.splitlines()
    start = lines.index(heading)
    end = next((index for index in range(start + 1, len(lines))
                if lines[index].startswith("## ")), len(lines))
    return "\n".join(lines[start + 1:end])


def layout_rows():
    """{what the first cell names ('wrappers/', 'do'): the row's text}."""
    rows = {}
    for line in section(read("README.md"), "## Layout").splitlines():
        match = re.fullmatch(r"\| `([^`]+)` \| (.*) \|", line)
        if match:
            rows[match[1]] = match[2]
    return rows


def includes(files, folder):
    """The other top-level folders whose headers the C++ of folder includes."""
    used = set()
    for name in files:
        if name.startswith(f"{folder}/") and name.endswith((".cpp", ".h")):
            used |= set(re.findall(r'#include "([^/"]+)/', read(name)))
    return used - {folder}


def man_page(program):
    return os.path.join("man", f"{program}.1.in")


def see_also(program):
    """The pages of section 1 that a man page's SEE ALSO names."""
    text = read(man_page(program)).split(".SH SEE ALSO", 1)[1].split("\n.SH", 1)[0]
    return {name.replace("\\-", "-") for name in re.findall(r"^\.BR (\S+) \(1\)", text, re.M)}


def installed_programs():
    """The programs CMake installs into bin/, by their names."""
    cmake = read("CMakeLists.txt")
    programs = []
    for targets in re.findall(r"install\(TARGETS ([^)]*?) RUNTIME", cmake):
        programs += targets.split()
    programs += [os.path.basename(path) for path in
                 re.findall(r"install\(PROGRAMS (\S+)", cmake)]
    return programs


def paragraph(text, containing):
    [found] = [part for part in text.split("\n\n") if containing in part]
    return " ".join(found.split())


class LayoutTests(unittest.TestCase):
    def setUp(self):
        self.files = tracked_files()
        if self.files is None:
            self.skipTest("not a git checkout: the tracked folders are unknown")
        self.rows = layout_rows()

    def test_every_top_level_folder_has_a_row_and_every_row_a_folder(self):
        folders = {name.split("/")[0] + "/" for name in self.files if "/" in name}
        rows = {name for name in self.rows if name.endswith("/")}
        self.assertEqual(sorted(folders - rows), [],
                         "README's Layout table has no row for these folders: add one")
        self.assertEqual(sorted(rows - folders), [],
                         "README's Layout table has rows for folders that are not tracked")

    def test_rows_name_what_their_folder_holds(self):
        for row, text in self.rows.items():
            if not row.endswith("/"):
                continue
            folder = row[:-1]
            held = [name[len(row):] for name in self.files if name.startswith(row)]
            names = {part for name in held for part in
                     [os.path.basename(name), os.path.splitext(os.path.basename(name))[0],
                      *name.split("/")[:-1]]}
            for token in re.findall(r"`([^`\s]+)`", text):
                with self.subTest(folder=row, name=token):
                    if token.startswith("-"):
                        continue  # an option, such as --same-work
                    if token.endswith("/"):
                        # A top-level folder, or one inside this row's.
                        found = any(name.startswith((token, row + token)) for name in self.files)
                    elif "/" in token:
                        found = any(name == token or name.startswith(token + "/")
                                    for name in self.files)
                    else:
                        found = token in names
                    self.assertTrue(found, f"README's Layout row for {row} names `{token}`, "
                                           f"which is not in {folder}/: mend the row, or "
                                           "the name")

    def test_rows_name_every_folder_inside_theirs(self):
        # Test data is the tests' own, folder by folder.
        for row, text in self.rows.items():
            if not row.endswith("/"):
                continue
            named = {token.rstrip("/") for token in re.findall(r"`([^`\s]+)`", text)}
            inside = {os.path.dirname(name)[len(row):] for name in self.files
                      if name.startswith(row) and "/" in name[len(row):]}
            for folder in sorted(inside):
                if "testdata/" in folder:
                    continue
                with self.subTest(folder=row + folder):
                    self.assertIn(folder, named, f"README's Layout row for {row} does not name "
                                                 f"`{folder}/`: add it to the row")

    def test_what_a_folder_uses_is_what_its_code_includes(self):
        for row, text in self.rows.items():
            folder = row[:-1]
            cpp = any(name.startswith(row) and name.endswith((".cpp", ".h"))
                      for name in self.files)
            if not cpp or folder in ("tests", "bench"):
                continue
            with self.subTest(folder=row):
                claim = re.search(r"uses ((?:`[a-z_]+/`(?:, | and )?)+) only|uses nothing else",
                                  text)
                self.assertIsNotNone(claim, f"README's Layout row for {row} does not say "
                                            "what it uses ('uses `stream/` and `wrappers/` "
                                            "only', or 'uses nothing else')")
                said = set(re.findall(r"`([a-z_]+)/`", claim[1] or ""))
                self.assertEqual(said, includes(self.files, folder),
                                 f"README's Layout row for {row} says it uses "
                                 f"{sorted(said) or 'nothing else'}; its #include lines "
                                 "say otherwise: mend the row or the includes")


class ProgramTests(unittest.TestCase):
    def setUp(self):
        self.programs = installed_programs()
        self.assertIn("pelkin", self.programs)

    def test_every_installed_program_is_in_the_readme_and_has_a_page(self):
        readme = read("README.md")
        installs = paragraph(readme, "make install PREFIX")
        pages = paragraph(readme, "The man pages are the reference")
        for program in self.programs:
            with self.subTest(program=program):
                self.assertIn(f"`{program}`", installs,
                              f"README's Installing does not name {program}, which "
                              "CMakeLists.txt installs")
                self.assertIn(f"{program}(1)", pages,
                              f"README's list of man pages does not name {program}(1)")
                self.assertTrue(os.path.exists(os.path.join(REPO, man_page(program))),
                                f"{program} is installed without a man page "
                                f"({man_page(program)})")

    def test_see_also_reaches_every_page_from_every_page(self):
        programs = [program for program in self.programs
                    if os.path.exists(os.path.join(REPO, man_page(program)))]
        links = {program: see_also(program) & set(programs) for program in programs}
        self.assertEqual(sorted(set(programs) - {"pelkin"} - links["pelkin"]), [],
                         "pelkin(1)'s SEE ALSO does not name these installed programs")
        for start in programs:
            reached, todo = {start}, [start]
            while todo:
                for page in links[todo.pop()] - reached:
                    reached.add(page)
                    todo.append(page)
            with self.subTest(page=start):
                self.assertEqual(sorted(set(programs) - reached), [],
                                 f"following SEE ALSO from {start}(1) never reaches these "
                                 "pages")

    def test_every_program_has_its_completions_installed(self):
        # One loop installs each program's completion for each shell.
        loop = re.search(r"foreach\(program ([^)]*)\)\n(.*?)endforeach\(\)",
                         read("CMakeLists.txt"), re.S)
        self.assertIsNotNone(loop, "CMakeLists.txt has no foreach(program ...) for the "
                                   "completions")
        self.assertEqual(sorted(loop[1].split()), sorted(self.programs),
                         "CMakeLists.txt installs completions for other programs than it "
                         "installs")
        for shell in ("bash", "zsh", "fish"):
            self.assertIn(f"install(FILES tools/completion/${{program}}.{shell}", loop[2])
        self.assertEqual(sorted(os.listdir(os.path.join(TOOLS, "completion"))),
                         sorted(f"{program}.{shell}" for program in self.programs
                                for shell in ("bash", "zsh", "fish")),
                         "tools/completion/ holds other files than each program's three")


class GuideTests(unittest.TestCase):
    def test_every_guide_is_named_in_the_readme_and_in_pelkin_sweeps_page(self):
        documentation = section(read("README.md"), "## Documentation")
        sweep_page = read(man_page("pelkin-sweep")).split(".SH SEE ALSO", 1)[1]
        for name in sorted(os.listdir(os.path.join(REPO, "docs"))):
            if not name.endswith(".md"):
                continue
            with self.subTest(guide=name):
                self.assertIn(f"(docs/{name})", documentation,
                              f"README's Documentation does not link docs/{name}")
                if name != "development.md":
                    self.assertIn(f"docs/{name}".replace("-", "\\-"), sweep_page,
                                  f"pelkin-sweep(1)'s SEE ALSO does not name docs/{name}")

    def test_latency_bench_columns_are_named_as_latency_md_names_them(self):
        loader = importlib.machinery.SourceFileLoader(
            "latency_vs_perf", os.path.join(REPO, "bench", "latency_vs_perf"))
        bench = importlib.util.module_from_spec(
            importlib.util.spec_from_loader(loader.name, loader))
        loader.exec_module(bench)
        [header] = [line for line in read("docs", "latency.md").splitlines()
                    if line.startswith("| placement |")]
        self.assertEqual([cell.strip() for cell in header.strip("|").split("|")],
                         [title for title, _ in bench.COLUMNS])


class ExampleTests(unittest.TestCase):
    def test_sweep_md_shows_compare_as_it_prints_on_a_terminal(self):
        command = "pelkin-sweep compare --stat median a.json b.json c.json"
        text = read("docs", "sweep.md")
        shown = text.split(f"$ {command}\n", 1)[1].split("```", 1)[0]
        # On a terminal, as the reader would run it, the warnings first.
        result = ForkedSweep(command.split()[1:], cwd=os.path.join(TESTDATA, "compare"),
                             terminal=(1,)).wait()
        self.assertEqual(result.returncode, 0, result.stderr)
        printed = result.stderr + result.stdout
        self.assertEqual(shown, printed, "docs/sweep.md's compare example is not what "
                                         "compare prints now: paste the new output there")


class RecipeTests(unittest.TestCase):
    """docs/recipes.md's commands quote what they printed on one machine, so
    their figures stay as measured; what must stay true is that each command
    still takes its options and each link still leads somewhere."""

    def test_every_command_takes_its_options(self):
        helps = {}
        for line in read("docs", "recipes.md").splitlines():
            if not line.startswith("$ tools/pelkin-sweep"):
                continue
            words = shlex.split(line[2:].split(";")[0].split(">")[0])[1:]
            command = words[0] if words and not words[0].startswith("-") else ""
            if command not in helps:
                result = subprocess.run([*SWEEP, *([command] if command else []), "--help"],
                                        capture_output=True, text=True, timeout=60,
                                        stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 0, result.stderr)
                helps[command] = set(re.findall(r"--[a-z-]+", result.stdout))
            with self.subTest(line=line):
                self.assertLessEqual({word.split("=")[0] for word in words
                                      if word.startswith("--")}, helps[command])
        self.assertGreaterEqual(len(helps), 4)

    def test_every_link_leads_to_a_file(self):
        for target in re.findall(r"\]\(([^)#:]+)\)", read("docs", "recipes.md")):
            with self.subTest(target=target):
                self.assertTrue(os.path.exists(os.path.join(REPO, "docs", target)))
