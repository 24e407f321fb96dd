"""cmake/Version.cmake against a git checkout of its own: the line --version
prints names the commit built, and says so where the tracked files differ
from it, so that a build of a modified tree never passes for the clean one."""

import os
import shutil
import subprocess
import tempfile
import unittest

from support import TOOLS

SCRIPT = os.path.join(os.path.dirname(TOOLS), "cmake", "Version.cmake")
GIT = shutil.which("git")
CMAKE = shutil.which("cmake")


@unittest.skipUnless(GIT and CMAKE, "needs git and cmake")
class VersionLineTests(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="pelkin-version-")
        self.addCleanup(shutil.rmtree, self.top)
        self.source = os.path.join(self.top, "source")
        os.mkdir(self.source)
        self.write("main.cpp", "int main() {}\n")

    def write(self, name, text):
        with open(os.path.join(self.source, name), "w") as f:
            f.write(text)

    def git(self, *args, where=None):
        environment = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")
        result = subprocess.run(
            [GIT, "-C", where or self.source, "-c", "user.name=t", "-c", "user.email=t@t",
             *args], capture_output=True, text=True, timeout=30, env=environment,
            stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def commit(self, where=None):
        self.git("init", "-q", where=where)
        self.git("add", "-A", where=where)
        self.git("commit", "-q", "-m", "one", where=where)
        return self.git("rev-parse", "--short", "HEAD", where=where)

    def version(self):
        output = os.path.join(self.top, "Version.h")
        result = subprocess.run(
            [CMAKE, f"-DSOURCE_DIR={self.source}", f"-DOUTPUT={output}", "-DVERSION=1.2.3",
             f"-DGIT={GIT}", "-P", SCRIPT], capture_output=True, text=True, timeout=30,
            stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output) as f:
            return f.read().split("#define PELKIN_VERSION ")[1].strip()

    def test_the_commit_and_whether_the_tree_differs_from_it(self):
        commit = self.commit()
        clean = f'"1.2.3 (commit {commit})"'
        modified = f'"1.2.3 (commit {commit}, modified)"'
        self.assertEqual(self.version(), clean)
        # An output left in the tree is not the source; a change to a
        # tracked file is, staged or not, until it is committed.
        self.write("out.json", "{}\n")
        self.assertEqual(self.version(), clean)
        self.write("main.cpp", "int main() { return 1; }\n")
        self.assertEqual(self.version(), modified)
        self.git("add", "main.cpp")
        self.assertEqual(self.version(), modified)
        self.git("commit", "-q", "-m", "two")
        commit = self.git("rev-parse", "--short", "HEAD")
        self.assertEqual(self.version(), f'"1.2.3 (commit {commit})"')
        os.remove(os.path.join(self.source, "main.cpp"))
        self.assertIn(", modified)", self.version())

    def test_no_commit_outside_a_checkout_of_the_source_itself(self):
        self.assertEqual(self.version(), '"1.2.3"')
        # Unpacked inside some other repository, modified or not, the source
        # is not that repository's commit.
        self.commit(where=self.top)
        self.write("main.cpp", "changed\n")
        self.assertEqual(self.version(), '"1.2.3"')


if __name__ == "__main__":
    unittest.main()
