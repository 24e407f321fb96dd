"""./do from another directory, with a fake make and a fake package
database: paths the caller gives are the caller's, and the build says
something only when it built something, or failed."""

import os
import re
import shlex
import unittest

from support import COUNTING_PELKIN, TOOLS, FakeSweep, run_tool

REPO = os.path.dirname(TOOLS)
DO = os.path.join(REPO, "do")

# Logs its arguments and prints what a build does: FAKE_MAKE_BUILT set, a
# compile and a link; FAKE_MAKE_STATUS set, a failure. `measure` prints a
# report line, `run-tests` ctest's last.
FAKE_MAKE = """#!/bin/sh
echo "$*" >> {log}
case " $* " in
*" measure "*)
    for word in "$@"; do
        case $word in SIZE=*) size=${{word#SIZE=}} ;; esac
    done
    printf '%s\\t1.5\\n' "$size"
    exit 0 ;;
*" run-tests "*)
    echo "100% tests passed"
    exit 0 ;;
esac
echo "-- Configuring done"
echo "[ 13%] Built target pelkin_stream"
if [ -n "${{FAKE_MAKE_BUILT:-}}" ]; then
    echo "[ 86%] Building CXX object CMakeFiles/pelkin.dir/sender/pelkin.cpp.o"
    echo "sender/pelkin.cpp:3:1: warning: unused variable"
    echo "[ 95%] Linking CXX executable bin/pelkin"
fi
echo "[100%] Built target pelkin"
exit "${{FAKE_MAKE_STATUS:-0}}"
"""


class DoTests(FakeSweep):
    def setUp(self):
        super().setUp()
        self.tools = self.path("fake-tools")
        os.mkdir(self.tools)
        self.make_log = self.path("make.log")
        self.write_program("make", FAKE_MAKE.format(log=shlex.quote(self.make_log)), self.tools)
        self.write_program("dpkg-query", "#!/bin/sh\necho 'install ok installed'\n", self.tools)

    def do(self, *args, **env):
        environment = dict(os.environ, PATH=f"{self.tools}:{os.environ['PATH']}",
                           PELKIN_LOCK_DIR=self.path("locks"), **env)
        return run_tool(["sh", DO, *args], cwd=self.user_dir, env=environment)

    def test_paths_are_the_callers(self):
        # The build's pelkin is the fake (BUILD names its folder); a second one,
        # named relative to where the caller stands.
        self.fake_pelkin(COUNTING_PELKIN)
        build = self.path("build")
        os.mkdir(build)
        os.symlink(self.bin, os.path.join(build, "bin"))
        os.symlink(self.bin, os.path.join(self.user_dir, "mine"))
        result = self.do("sweep", "--sizes", "64", "--repeat", "1", "--time", "1",
                         "--placement", "none", "--no-reference", "--pelkin", "mine=mine/pelkin",
                         "--json", "out.json", BUILD=build)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.user_dir, "out.json")))
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(DO), "out.json")))
        with open(self.make_log) as f:
            self.assertEqual(f.read(), f"--no-print-directory -C {os.path.dirname(DO)} "
                                       "sweep-programs\n")

    def test_the_build_speaks_only_when_it_builds_or_fails(self):
        for command, target, output in ((("run", "4096"), "programs", "4096\t1.5\n"),
                                        (("test",), "test-build", "100% tests passed\n")):
            for env, status, said in (
                    ({}, 0, ""),
                    ({"FAKE_MAKE_BUILT": "1"}, 0,
                     "sender/pelkin.cpp:3:1: warning: unused variable\n"
                     f"{DO}: built bin/pelkin\n"),
                    ({"FAKE_MAKE_STATUS": "2"}, 1, "-- Configuring done\n")):
                with self.subTest(command=command, env=env):
                    result = self.do(*command, **env)
                    self.assertEqual(result.returncode, status, result.stderr)
                    if status == 0:
                        self.assertEqual(result.stdout, output)
                        self.assertEqual(result.stderr, said)
                    else:
                        self.assertTrue(result.stderr.startswith(said), result.stderr)
                        self.assertIn(f"the build failed (make {target}, status 2)",
                                      result.stderr)
                        self.assertEqual(result.stdout, "")

    def test_run_takes_the_size_in_the_one_syntax_and_hands_pelkin_the_decimal(self):
        for arguments, status, said in (
                (("4K", "100"), 0, "4096\t1.5\n"),
                (("1MiB",), 0, "1048576\t1.5\n"),
                (("0",), 0, "0\t1.5\n"),
                (("foo",), 2, 'not a message size (a whole number of bytes up to 4294967295, '
                              'as 4096, 4K, 4k, 4KiB or 1M): "foo"'),
                (("4KB",), 2, '"4KB"'),
                (("4294967296",), 2, '"4294967296"'),
                (("4K", "1e3"), 2, 'not a time to run in milliseconds (a plain number): "1e3"')):
            with self.subTest(arguments=arguments):
                if os.path.exists(self.make_log):
                    os.remove(self.make_log)
                result = self.do("run", *arguments)
                self.assertEqual(result.returncode, status, result.stderr)
                if status == 0:
                    self.assertEqual(result.stdout, said)
                else:
                    # Refused before anything is built.
                    self.assertIn(said, result.stderr)
                    self.assertIn("usage: ", result.stderr)
                    self.assertEqual(result.stdout, "")
                    self.assertFalse(os.path.exists(self.make_log))

    def test_help_builds_nothing(self):
        for command in ("sweep", "bench", "bench-latency", "bench-transports"):
            with self.subTest(command):
                result = self.do(command, "--time", "5", "--help")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith("usage: "), result.stdout)
                self.assertEqual(result.stderr, "")
                self.assertFalse(os.path.exists(self.make_log))


class PackageListTests(unittest.TestCase):
    def test_every_package_do_installs_is_named_for_installing_by_hand(self):
        # A package added to a `need` list alone works where ./do runs, and
        # nowhere that follows the README or docs/development.md by hand.
        with open(DO) as f:
            needed = {package for line in re.findall(r"^ *need (.+)$", f.read(), re.M)
                      for package in line.split()}
        with open(os.path.join(REPO, "README.md")) as f:
            readme = re.search(r"^What `\./do` installs.*?\n\n", f.read(), re.M | re.S)[0]
        with open(os.path.join(REPO, "docs", "development.md")) as f:
            development = re.search(r"^## What to install.*?```(.*?)```", f.read(),
                                    re.M | re.S)[1]
        self.assertIn("libgtest-dev", needed)
        for name, text in (("README.md", readme), ("docs/development.md", development)):
            with self.subTest(name):
                named = set(re.findall(r"[\w.+-]+", text))
                self.assertEqual(sorted(needed - named), [])
