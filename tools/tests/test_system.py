"""Tests of `pelkin-sweep system` on the fake machines of
testdata/machines: which warnings each gets, the JSON, and that it exits 0
with warnings."""

import json
import os
import unittest

from support import TESTDATA, run_in_process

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


if __name__ == "__main__":
    unittest.main()
