"""Tests of pelkin_measure.outputs: what every command writes, a regular
file whole or not at all, anything else (a device, a FIFO, a descriptor)
in place and never replaced; failures named by the user's file, found
before any work where they can be."""

import json
import os
import shlex
import stat
import threading
import traceback
import unittest

from patching import with_environment
from support import (COUNTING_PELKIN, PYTHON, SCRIPT, SavedSweeps, TemporaryFolder,
                     run_in_process, run_tool, save)
# cli imported before any child is forked: one running as nobody may not read
# the interpreter's own modules.
from pelkin_measure.cli import compare, main, measure, plot, report, show, sweep, system  # noqa: F401
from pelkin_measure.core import outputs  # noqa: F401
from pelkin_measure.core.failure import MeasureError

NOBODY = 65534


def read_all(descriptor):
    chunks = []
    while chunk := os.read(descriptor, 65536):
        chunks.append(chunk)
    return b"".join(chunks)


def read_into(path, found):
    with open(path, "rb") as stream:
        found.append(stream.read())


def as_unprivileged(function):
    """function()'s result, from a child that runs as a user who cannot
    write where this one's folders forbid it: root passes every permission
    check, so a root test runs it as nobody."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            if os.geteuid() == 0:
                # The build folder, where the test runs, may be in a home
                # that nobody cannot enter (root's is 0700).
                os.chdir("/")
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
            os.write(write_end, json.dumps(function()).encode())
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as stream:
        text = stream.read()
    os.waitpid(pid, 0)
    return json.loads(text)


def forbid_writing(test, folder):
    """folder closed to writing by anyone but root, its owner too: a test
    that is not root runs as_unprivileged as itself."""
    os.chmod(folder, 0o555)
    test.addCleanup(os.chmod, folder, 0o755)


class TargetTests(TemporaryFolder):
    def test_each_kind_of_target_keeps_its_kind(self):
        fifo, table = self.path("fifo"), self.path("table.txt")
        os.mkfifo(fifo)
        os.symlink("/dev/null", self.path("null-link"))
        os.symlink(fifo, self.path("fifo-link"))
        with open(table, "w") as f:
            f.write("table\n")
        # As /dev/stdout > table.txt: what the shell's descriptor wrote stays.
        table_descriptor = os.open(table, os.O_WRONLY | os.O_APPEND)
        self.addCleanup(os.close, table_descriptor)
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        received = {}

        def read_fifo():
            with open(fifo, "rb") as f:
                received["fifo"] = f.read()

        for name, target, kind, before in (
                ("a new file", self.path("new.json"), stat.S_ISREG, None),
                ("a regular file", self.path("old.json"), stat.S_ISREG, b"old\n"),
                ("a link to /dev/null", self.path("null-link"), stat.S_ISLNK, None),
                ("a FIFO", fifo, stat.S_ISFIFO, None),
                ("a link to a FIFO", self.path("fifo-link"), stat.S_ISLNK, None),
                ("a pipe's descriptor, as >(cat)", f"/dev/fd/{write_end}", None, None),
                ("a regular file's descriptor", f"/dev/fd/{table_descriptor}", None, None)):
            with self.subTest(target=name):
                if before is not None:
                    with open(target, "wb") as f:
                        f.write(before)
                    # A hard link shows whether the old file was written into.
                    os.link(target, self.path("old-copy"))
                reader = None
                if "FIFO" in name:
                    reader = threading.Thread(target=read_fifo)
                    reader.start()
                outputs.check_writable(target, "the JSON to")
                outputs.write_json(target, {"name": name})
                if reader:
                    reader.join(10)
                    self.assertEqual(json.loads(received.pop("fifo")), {"name": name})
                if kind is not None:
                    self.assertTrue(kind(os.lstat(target).st_mode), name)
                if kind is stat.S_ISREG:
                    with open(target) as f:
                        self.assertEqual(json.load(f), {"name": name})
                if before is not None:
                    with open(self.path("old-copy"), "rb") as f:
                        self.assertEqual(f.read(), before)
                    os.unlink(self.path("old-copy"))
        self.assertEqual(json.loads(os.read(read_end, 4096)),
                         {"name": "a pipe's descriptor, as >(cat)"})
        with open(table) as f:
            self.assertEqual(f.read(), 'table\n{\n "name": "a regular file\'s descriptor"\n}\n')
        self.assertFalse([name for name in os.listdir(self.tmp) if name.startswith(".")])

    def test_failures_name_the_users_file(self):
        os.mkdir(self.path("folder"))
        for target, reason in (
                (self.path("folder"), "it is a directory"),
                ("", "it names no file"),
                (self.path("new") + "/", "it names a directory"),
                (self.path("no/such/x.json"), "cannot make a file in "
                                              f"{self.path('no/such')}: No such file"),
                ("/dev/full", None)):
            with self.subTest(target=target):
                with self.assertRaises(MeasureError) as raised:
                    outputs.check_writable(target, "the JSON to")
                    outputs.write_json(target, {})
                self.assertIn(f"cannot write the JSON to {target}: "
                              f"{reason or 'No space left on device'}", str(raised.exception))

    @unittest.skipUnless(os.geteuid() == 0, "making another user's FIFO needs root")
    def test_in_a_shared_folder_another_users_fifo_or_link_is_never_written(self):
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)  # as /tmp
        planted_fifo, planted_link = (os.path.join(shared, name) for name in ("fifo", "link"))
        os.mkfifo(planted_fifo)
        os.symlink("/dev/null", planted_link)
        for path in (planted_fifo, planted_link):
            os.lchown(path, NOBODY, NOBODY)
            with self.subTest(path=path), self.assertRaises(MeasureError) as raised:
                outputs.check_writable(path, "the JSON to")
            self.assertIn("another user's, in a folder others can write", str(raised.exception))
        # A regular file of another user's is replaced, never written into.
        planted_file = os.path.join(shared, "file.json")
        with open(planted_file, "w") as f:
            f.write("theirs\n")
        os.chown(planted_file, NOBODY, NOBODY)
        os.link(planted_file, self.path("copy"))
        outputs.write_json(planted_file, {})
        with open(self.path("copy")) as f:
            self.assertEqual(f.read(), "theirs\n")

    def test_a_writable_file_in_a_folder_one_cannot_write_is_found_before_any_work(self):
        folder = self.path("folder")
        os.mkdir(folder)
        target = os.path.join(folder, "out.json")
        with open(target, "w") as f:
            f.write("old\n")
        os.chmod(target, 0o666)
        forbid_writing(self, folder)
        os.chmod(self.tmp, 0o755)

        def check():
            try:
                outputs.check_writable(target, "the JSON to")
            except MeasureError as error:
                return str(error)
            return None

        self.assertEqual(as_unprivileged(check),
                         f"cannot write the JSON to {target}: cannot make a file in "
                         f"{folder}: Permission denied")
        self.assertEqual(os.listdir(folder), ["out.json"])


class CommandTests(SavedSweeps):
    """Each command's files, through the one way of writing them."""

    def test_every_command_writes_a_pipe_or_a_device_in_place(self):
        self.fake_pelkin(COUNTING_PELKIN)
        self.write_program("gnuplot", "#!/bin/sh\ncat > /dev/null\nprintf '<svg>\\n</svg>\\n'\n")
        os.symlink("/dev/null", self.path("null.json"))
        fifo = self.path("fifo.svg")
        os.mkfifo(fifo)
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        pipe = f"/dev/fd/{write_end}"
        picture = []
        for name, argv in (
                ("sweep --json a link to /dev/null",
                 ["--pelkin", os.path.join(self.bin, "pelkin"), "--sizes", "64", "--repeat",
                  "1", "--json", self.path("null.json")]),
                ("compare --json a pipe, as >(cat)", ["compare", self.a, self.b, "--json", pipe]),
                ("plot -o a FIFO", ["plot", self.a, "-o", fifo])):
            with self.subTest(command=name):
                reader = threading.Thread(target=read_into, args=(fifo, picture))
                if "FIFO" in name:
                    reader.start()
                with with_environment(PATH=self.bin + os.pathsep + os.environ["PATH"]):
                    result = run_in_process(argv, cwd=self.user_dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                if "FIFO" in name:
                    reader.join(10)
        self.assertEqual(os.readlink(self.path("null.json")), "/dev/null")
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertEqual(picture, [b"<svg>\n</svg>\n"])
        self.assertIn(b'"rows"', os.read(read_end, 1 << 20))
        self.assertFalse([name for name in os.listdir(self.tmp) if name.startswith(".")])

    def test_no_output_is_one_of_the_inputs(self):
        # The same file by its name, a symbolic link or a hard link: refused
        # before any work, status 2, and what was read left as it was.
        self.fake_pelkin(COUNTING_PELKIN)
        pelkin = os.path.join(self.bin, "pelkin")
        os.symlink(self.a, self.path("link.json"))
        os.link(self.a, self.path("a.svg"))
        history = self.path("history.sqlite")
        with open(history, "wb") as stream:
            stream.write(b"not touched")
        cases = [
            ("report -o the file reported on", ["report", self.a, "-o", self.a]),
            ("report -o a link to it", ["report", self.b, self.a, "-o", self.path("link.json")]),
            ("report --history -o the store", ["report", "--history", history, "-o", history]),
            ("plot -o a hard link to the file", ["plot", self.a, "-o", self.path("a.svg")]),
            ("compare --json one of the files", ["compare", self.a, self.b, "--json", self.b]),
            ("compare --json a variant's file", ["compare", f"{self.a}:x", self.b, "--json",
                                                 self.a]),
            ("a sweep's --json over its pelkin",
             ["--pelkin", pelkin, "--sizes", "64", "--repeat", "1", "--json", pelkin]),
            ("a sweep's --export-csv over its receiver",
             ["--pelkin", pelkin, "--sizes", "64", "--repeat", "1", "--export-csv",
              os.path.join(self.bin, "pelkin_sink")]),
            ("a sweep's --report over its history",
             ["--pelkin", pelkin, "--sizes", "64", "--repeat", "1", "--history", history,
              "--report", history]),
        ]
        before = {path: open(path, "rb").read()
                  for path in (self.a, self.b, pelkin, os.path.join(self.bin, "pelkin_sink"),
                               history)}
        for what, argv in cases:
            with self.subTest(what):
                result = run_in_process(argv, cwd=self.user_dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("it is one of the files read", result.stderr)
                self.assertEqual({path: open(path, "rb").read() for path in before}, before)
        self.assertEqual(self.calls(), [])

    def test_a_sweep_finds_an_unwritable_folder_before_its_first_run(self):
        self.fake_pelkin(COUNTING_PELKIN)
        folder = self.path("folder")
        os.mkdir(folder)
        target = os.path.join(folder, "out.json")
        save(target, {})
        os.chmod(target, 0o666)
        forbid_writing(self, folder)
        for path in (self.tmp, self.bin, self.user_dir):
            os.chmod(path, 0o777)

        def sweep():
            result = run_in_process(["--pelkin", os.path.join(self.bin, "pelkin"), "--sizes",
                                     "64", "--json", target], cwd=self.user_dir)
            return result.returncode, result.stdout, result.stderr

        result = as_unprivileged(sweep)
        self.assertEqual(result[0], 1, result)
        self.assertIn(f"cannot write the JSON to {target}: cannot make a file in {folder}",
                      result[2])
        self.assertEqual(self.calls(), [])


# A fake gnuplot that draws a picture of 64 KiB, whole.
BIG_PICTURE = r"""#!/bin/sh
cat > /dev/null
printf '<svg>\n'
head -c 65536 /dev/zero | tr '\0' ' '
printf '</svg>\n'
"""

# Run inside a mount namespace of its own, where the folder $1 is a full
# file system of 64 KiB holding old.svg and old.json: each command after
# it, then what the folder holds. The mount goes with the namespace.
ON_A_FULL_DISK = r"""
folder=$1; shift
mount -t tmpfs -o size=64k tmpfs "$folder" || exit 99
echo old > "$folder/old.svg"; echo old > "$folder/old.json"
head -c 1048576 /dev/zero > "$folder/filler" 2>/dev/null
for command in "$@"; do
    sh -c "$command" 2>&1
    echo "status $?"
done
rm "$folder/filler"
ls -A "$folder"; cat "$folder/old.svg" "$folder/old.json"
"""


class FullDiskTests(SavedSweeps):
    def test_a_full_disk_is_named_and_the_old_files_stay(self):
        tools = self.path("tools")
        os.mkdir(tools)
        with open(os.path.join(tools, "gnuplot"), "w") as f:
            f.write(BIG_PICTURE)
        os.chmod(os.path.join(tools, "gnuplot"), 0o755)
        disk = self.path("disk")
        os.mkdir(disk)
        sweep = " ".join(shlex.quote(word) for word in [*PYTHON, SCRIPT])
        picture, saved = os.path.join(disk, "old.svg"), os.path.join(disk, "old.json")
        commands = [f"{sweep} plot {shlex.quote(self.a)} -o {shlex.quote(picture)}",
                    f"{sweep} compare {shlex.quote(self.a)} {shlex.quote(self.b)} "
                    f"--json {shlex.quote(saved)} > /dev/null"]
        try:
            result = run_tool(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                               ON_A_FULL_DISK, "sh", disk, *commands],
                              env=dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"]))
        except FileNotFoundError:
            self.skipTest("no unshare")
        if result.returncode != 0 or "status" not in result.stdout:
            self.skipTest(f"no file system of its own can be mounted here: {result.stderr}")
        self.assertEqual(result.stdout.splitlines(), [
            f"pelkin-sweep: cannot write the plot to {picture}: No space left on device",
            "status 1",
            f"pelkin-sweep: cannot write the comparison to {saved}: No space left on device",
            "status 1",
            "old.json", "old.svg", "old", "old"])


if __name__ == "__main__":
    unittest.main()
