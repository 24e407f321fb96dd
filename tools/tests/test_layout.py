"""The package's layout held as its __init__.py says: imports run one way,
down the subpackages' order, and each subcommand loads only what it needs,
so that a fault in one (the HTML report, say) cannot break another."""

import ast
import json
import os
import subprocess
import unittest

from support import PYTHON, RUN_TIMEOUT, TOOLS

PACKAGE = os.path.join(TOOLS, "pelkin_measure")
# Bottom first: a module may import from its own subpackage and those
# before it in this list.
LAYERS = ["core", "machine", "model", "stats", "compare", "history", "render", "charts", "html",
          "run", "cli"]

# What each command must not load: the subpackages above what it uses, and
# the other commands' modules.
SUBCOMMANDS = ["compare", "plot", "report", "show", "system", "history"]
NOT_LOADED = {
    "system": {"model", "stats", "compare", "history", "render", "charts", "html", "run"},
    "show": {"history", "charts", "html", "run", "compare", "stats"},
    "compare": {"history", "charts", "html", "run"},
    "plot": {"machine", "model", "stats", "compare", "history", "render", "charts", "html",
             "run"},
    "report": {"history", "run", "compare", "stats", "render", "charts", "html"},
    "history": {"charts", "html", "run"},
    "": {"compare", "charts", "html"},
}

# Each command's --help in a child forked before the package is imported,
# so that what the child loads is the command's alone: {command: [modules]}.
LOADED = r"""
import contextlib, io, json, os, sys, traceback
sys.path.insert(0, sys.argv[1])
found = {}
for command in json.loads(sys.argv[2]):
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.close(read_end)
            from pelkin_measure.cli import main
            with contextlib.redirect_stdout(io.StringIO()):
                try:
                    main.main([command, "--help"] if command else ["--help"])
                except SystemExit:
                    pass
            with os.fdopen(write_end, "w") as out:
                json.dump(sorted(name for name in sys.modules
                                 if name.startswith("pelkin_measure.")), out)
            status = 0
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end) as stream:
        text = stream.read()
    _, status = os.waitpid(pid, 0)
    found[command] = json.loads(text) if status == 0 else None
print(json.dumps(found))
"""


def package_imports(path):
    """The subpackages a module's relative imports reach, with their lines."""
    with open(path) as f:
        tree = ast.parse(f.read())
    own = os.path.basename(os.path.dirname(path))
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.level:
            if node.level == 1:
                found.append((own, node.lineno))
            else:
                found.append(((node.module or "").split(".")[0], node.lineno))
    return found


class LayoutTests(unittest.TestCase):
    def test_every_subpackage_is_in_the_order(self):
        folders = {name for name in os.listdir(PACKAGE)
                   if os.path.isdir(os.path.join(PACKAGE, name)) and name != "__pycache__"}
        self.assertEqual(folders, set(LAYERS))
        for layer in LAYERS:
            self.assertTrue(os.path.exists(os.path.join(PACKAGE, layer, "__init__.py")), layer)
        loose = [name for name in os.listdir(PACKAGE)
                 if name.endswith(".py") and name != "__init__.py"]
        self.assertEqual(loose, [], "every module belongs to a subpackage")

    def test_no_module_is_over_400_lines(self):
        # Past that a module holds more than one thing: split it by what it holds.
        for layer in LAYERS:
            folder = os.path.join(PACKAGE, layer)
            for name in sorted(os.listdir(folder)):
                if name.endswith(".py"):
                    with open(os.path.join(folder, name)) as f:
                        lines = sum(1 for _ in f)
                    with self.subTest(module=f"{layer}/{name}"):
                        self.assertLessEqual(lines, 400)

    def test_imports_run_one_way(self):
        for layer in LAYERS:
            folder = os.path.join(PACKAGE, layer)
            for name in sorted(os.listdir(folder)):
                if not name.endswith(".py"):
                    continue
                for target, line in package_imports(os.path.join(folder, name)):
                    with self.subTest(module=f"{layer}/{name}", line=line):
                        self.assertIn(target, LAYERS)
                        self.assertLessEqual(LAYERS.index(target), LAYERS.index(layer),
                                             f"{layer}/{name}:{line} imports {target}, "
                                             "which is above it")

    def test_each_subcommand_loads_only_what_it_needs(self):
        result = subprocess.run([*PYTHON, "-c", LOADED, TOOLS, json.dumps(list(NOT_LOADED))],
                                capture_output=True, text=True, timeout=RUN_TIMEOUT,
                                stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)
        found = json.loads(result.stdout)
        for command, unwanted in NOT_LOADED.items():
            with self.subTest(command=command or "the sweep"):
                loaded = found[command]
                self.assertIsNotNone(loaded, result.stderr)
                subpackages = {name.split(".")[1] for name in loaded}
                self.assertEqual(subpackages & unwanted, set(), loaded)
                own = command or "sweep"
                others = {f"pelkin_measure.cli.{name}" for name in [*SUBCOMMANDS, "sweep"]
                          if name != own}
                self.assertEqual(set(loaded) & others, set())

if __name__ == "__main__":
    unittest.main()
