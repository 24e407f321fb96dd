"""Tests of `pelkin-sweep system` on the fake machines of
testdata/machines: which warnings each gets, the JSON, and that it exits 0
with warnings."""

import errno
import json
import os
import shutil
import tempfile
import unittest

from patching import patched, raising
from support import TESTDATA, run_forked, run_in_process
from pelkin_measure.core.cpus import MOST_CPUS, cpus_or_none
from pelkin_measure.core.display import escaped
from pelkin_measure.core.files import MOST_BYTES, read_text

MACHINES = os.path.join(TESTDATA, "machines")

# The settings warned about on each machine, in the order shown.
WARNED = {
    "isolated-boost": ["scaling_governor", "boost", "isolcpus", "smt", "smt"],
    "vm-steal": ["isolcpus", "steal", "sched_autogroup_enabled", "load", "loadavg",
                 "hypervisor"],
    "cgroup-quota": ["isolcpus", "cpu.max"],
    "missing": [],
}


def system(*argv):
    return run_in_process(["system", "--sample", "0", *argv])


class SystemTests(unittest.TestCase):
    def test_warnings_of_each_machine(self):
        for name, expected in WARNED.items():
            with self.subTest(name):
                result = system("--root", os.path.join(MACHINES, name))
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.splitlines()
                warned = [line.split(": ")[1] for line in lines if line.startswith("warning: ")]
                self.assertEqual(warned, expected)
                self.assertEqual(lines[-1], f"{len(expected)} warning"
                                 f"{'' if len(expected) == 1 else 's'}; pelkin-sweep system "
                                 "changes nothing")

    def test_each_warning_names_its_setting_and_how_to_change_it(self):
        result = system("--root", os.path.join(MACHINES, "vm-steal"))
        said = {line.split(": ")[1]: line for line in result.stdout.splitlines()
                if line.startswith("warning: ")}
        self.assertIn("took 21.0% of CPUs 1-2", said["steal"])
        self.assertIn("sysctl kernel.sched_autogroup_enabled=0", said["sched_autogroup_enabled"])
        # One thread of the tree's process is ready to run on CPU 2, the
        # other sleeps on CPU 1; the load average is above the 4 CPUs.
        self.assertIn("1 other thread(s) were running or ready to run on CPUs 1-2", said["load"])
        self.assertIn("the load average 5.5 is above the 4 CPUs online", said["loadavg"])
        quota = system("--root", os.path.join(MACHINES, "cgroup-quota")).stdout
        self.assertIn("limits this process's CPU time to 200000 100000 (2 CPUs)", quota)

    def test_a_refusal_of_the_system_is_said_as_it_is(self):
        # Neither a write nor a file of None: what the system said, and the
        # file where it names one.
        from pelkin_measure.cli import system as command
        cases = [(OSError(errno.EMFILE, os.strerror(errno.EMFILE)), "Too many open files"),
                 (OSError(errno.EACCES, os.strerror(errno.EACCES), "/proc/stat"),
                  "/proc/stat: Permission denied")]
        for error, said in cases:
            with self.subTest(said), patched(command, "look", raising(error)):
                result = system()
                self.assertEqual(1, result.returncode)
                self.assertEqual(f"pelkin-sweep: {said}\n", result.stderr)
                self.assertEqual("", result.stdout)

    def test_a_root_that_is_no_folder_is_a_usage_error(self):
        # Else every item reads "not readable", which hides the typo.
        result = system("--root", os.path.join(MACHINES, "no-such-machine"))
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertIn("argument --root: no folder", result.stderr)

    def test_json_holds_the_fingerprint_and_the_warnings(self):
        result = system("--root", os.path.join(MACHINES, "cgroup-quota"), "--json", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        document = json.loads(result.stdout)
        self.assertEqual(document["schema"], "pelkin-system/1")
        self.assertEqual(document["fingerprint"]["cgroup"]["cpu_max"], "200000 100000")
        self.assertEqual(document["cpus"], "0-1")
        self.assertEqual([entry["setting"] for entry in document["warnings"]],
                         WARNED["cgroup-quota"])

    def test_this_machine(self):
        result = system()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"(?m)^machine: [0-9a-f]{16} ")


# One file of a machine's tree made hostile, one case each: what it reads
# there is "not readable" or kept only where well formed, and the command
# still exits 0 within its time, with no traceback, no raw control byte and
# no secret from the command line in its text or its JSON.
HOSTILE = [
    ("a FIFO for cpuinfo", "proc/cpuinfo", "fifo"),
    ("a FIFO for stat", "proc/stat", "fifo"),
    ("a FIFO for the online CPUs", "sys/devices/system/cpu/online", "fifo"),
    ("a FIFO for a memory module's entry", "sys/firmware/dmi/entries/17-0/raw", "fifo"),
    ("binary junk for cpuinfo", "proc/cpuinfo", bytes(range(256)) * 64),
    ("junk in the online CPUs", "sys/devices/system/cpu/online", b"0-3\x00\xff,zz"),
    ("a billion CPUs online", "sys/devices/system/cpu/online", b"0-999999999\n"),
    ("a billion CPUs allowed", "proc/self/status",
     b"Name:\tpython3\nCpus_allowed_list:\t0-999999999\n"),
    ("a CPU beyond the largest NR_CPUS", "sys/devices/system/cpu/online", b"0-3,8192\n"),
    ("a secret after a quoted CPU list", "proc/cmdline",
     b'console=ttyS0 isolcpus="7 password=SECRET8" preempt=voluntary\n'),
    ("a secret in a value of no CPU list", "proc/cmdline",
     b'isolcpus=SECRET8 nohz_full=1,SECRET8 preempt="voluntary SECRET8"\n'),
    ("control bytes in the kernel's release", "proc/sys/kernel/osrelease",
     b"6.1\x1b[31m\x07\rfake\n"),
    ("control bytes in cpuinfo", "proc/cpuinfo",
     b"processor\t: 0\nmodel name\t: Evil\x1b]0;title\x07CPU\r\n"),
]


class ReaderTests(unittest.TestCase):
    def test_only_a_regular_file_is_read_and_only_up_to_the_bound(self):
        with tempfile.TemporaryDirectory() as folder:
            fifo, big, plain = (os.path.join(folder, name) for name in ("fifo", "big", "plain"))
            os.mkfifo(fifo)
            with open(big, "wb") as stream:
                stream.truncate(MOST_BYTES + 1)
            with open(plain, "wb") as stream:
                stream.write(b" 0-3\xff\n")
            for path, text in ((fifo, None), ("/dev/zero", None), (folder, None), (big, None),
                               (os.path.join(folder, "missing"), None),
                               (plain, "0-3\ufffd")):
                with self.subTest(path):
                    self.assertEqual(read_text(path), text)

    def test_a_cpu_list_is_capped_by_the_largest_nr_cpus(self):
        for text, cpus in (("0-3", {0, 1, 2, 3}), (f"{MOST_CPUS - 1}", {MOST_CPUS - 1}),
                           (f"0-{MOST_CPUS}", None), ("0-999999999", None),
                           ("0-9999999999999", None), ("\u0663", None), ("3-1", None),
                           ("", None)):
            with self.subTest(text):
                self.assertEqual(cpus_or_none(text), None if cpus is None else frozenset(cpus))

    def test_control_characters_are_shown_escaped(self):
        for text, shown in (("plain text, tabs aside", "plain text, tabs aside"),
                            ("a\x1b[31mred\x07\r", "a\\x1b[31mred\\x07\\x0d"),
                            ("tab\there\nnewline", "tab\\x09here\\x0anewline"),
                            ("\x7f\x9b", "\\x7f\\x9b"),
                            ("\u202eevil", "\\u202eevil"), ("é ü 中", "é ü 中"),
                            (None, "None"), (42, "42")):
            with self.subTest(text):
                self.assertEqual(escaped(text), shown)


class HostileTreeTests(unittest.TestCase):
    def test_a_hostile_file_is_not_readable_and_nothing_breaks(self):
        with tempfile.TemporaryDirectory() as folder:
            # One tree, each hostile file put in it in turn, and after it the
            # tree as it was.
            root = os.path.join(folder, "root")
            aside = os.path.join(folder, "aside")
            shutil.copytree(os.path.join(MACHINES, "vm-steal"), root, symlinks=True)
            for what, relative, content in HOSTILE:
                path = os.path.join(root, relative)
                made = os.path.dirname(path)  # the first folder it needs that is not there
                while not os.path.lexists(os.path.dirname(made)):
                    made = os.path.dirname(made)
                made = None if os.path.lexists(made) else made
                os.makedirs(os.path.dirname(path), exist_ok=True)
                kept = os.path.lexists(path)
                if kept:
                    os.rename(path, aside)
                if content == "fifo":
                    os.mkfifo(path)
                else:
                    with open(path, "wb") as stream:
                        stream.write(content)
                # Each bounded: a FIFO hung it once.
                extras = ((), ("--json", "-"))
                results = run_forked([(None, ["system", "--sample", "0", "--root", root, *extra])
                                      for extra in extras], timeout=20)
                os.unlink(path)
                if kept:
                    os.rename(aside, path)
                if made:
                    shutil.rmtree(made)
                for extra, result in zip(extras, results):
                    with self.subTest(what, json=bool(extra)):
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertNotIn("Traceback", result.stderr)
                        self.assertNotIn("SECRET8", result.stdout + result.stderr)
                        for byte in "\x1b\x07\r":
                            self.assertNotIn(byte, result.stdout + result.stderr)
                        if extra:
                            json.loads(result.stdout)

if __name__ == "__main__":
    unittest.main()
