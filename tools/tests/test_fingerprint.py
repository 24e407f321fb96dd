"""Tests of the fingerprint read from the fake /proc and /sys trees in
testdata/machines: a workstation with isolated CPUs and boost, a KVM guest
with steal time, a container under a CPU quota, and a tree with next to
nothing readable."""

import json
import os
import shutil
import tempfile
import unittest

from support import TESTDATA, TOOLS  # noqa: F401  (puts the package on the path)
from pelkin_measure.machine.fingerprint import Watch, flatten, read_fingerprint
from pelkin_measure.machine.words import fingerprint_lines, observed_warnings
from pelkin_measure.machine.host import Host, cgroup_limits, cmdline_parameters

MACHINES = os.path.join(TESTDATA, "machines")


def host_of(root):
    return Host(os.path.join(root, "proc"), os.path.join(root, "sys"))


def machine(name):
    return host_of(os.path.join(MACHINES, name))


# A few items of each tree, by their dotted keys; null: not readable.
EXPECTED = {
    "isolated-boost": {
        "cpu.vendor": "GenuineIntel", "cpu.family": 6, "cpu.model": 140, "cpu.stepping": 1,
        "cpu.microcode": "0xb4", "cpu.cpus_allowed": "0-3", "cpu.cores": 2,
        "cpu.threads_per_core": 2, "cpu.smt_siblings": ["0,2", "1,3"],
        "cpu.isolated": "2-3", "cpu.nohz_full": "2-3",
        "cpu.caches.L2.size": "1280K", "cpu.caches.L2.instances": 2,
        "cpu.caches.L3.shared_cpus": ["0-3"], "cpu.numa_nodes.0": "0-3",
        "frequency.driver": "intel_cpufreq", "frequency.governor": "performance,powersave",
        "frequency.boost": True, "frequency.idle_governor": "menu",
        "virtualisation.hypervisor": False,
        "kernel.release": "6.18.0-1-amd64",
        "kernel.cmdline.isolcpus": "2-3", "kernel.cmdline.mitigations": "off",
        "kernel.preemption": "voluntary (PREEMPT_DYNAMIC)",
        "kernel.transparent_hugepage": "madvise", "kernel.sched_autogroup_enabled": 0,
        "kernel.pipe_user_pages_soft": 16384,
        "kernel.vulnerabilities.meltdown": "Not affected",
        "cgroup.version": 2, "cgroup.cpu_max": "max 100000", "cgroup.memory_max": "max",
        "memory.total_kib": 16048280, "memory.dimm_mts": [2933],
        "observed.mhz_before.3": 3700,
    },
    "vm-steal": {
        "cpu.model_name": "AMD EPYC 7B13", "cpu.threads_per_core": 1, "cpu.isolated": "",
        "frequency.driver": None, "frequency.governor": None, "frequency.boost": None,
        "virtualisation.hypervisor": True,
        "virtualisation.vendor": "QEMU Standard PC (Q35 + ICH9, 2009)",
        "kernel.clocksource": "kvm-clock", "kernel.sched_autogroup_enabled": 1,
        "kernel.preemption": "voluntary (PREEMPT_DYNAMIC, preempt=voluntary)",
        # The root cgroup has no limit files: there is no limit.
        "cgroup.cpu_max": "max", "cgroup.memory_max": "max",
        # Without cpufreq, /proc/cpuinfo's clock.
        "observed.mhz_before.0": 2450,
    },
    "cgroup-quota": {
        "cpu.cpus_allowed": "0-1", "frequency.boost": False, "kernel.cmdline": {},
        "kernel.preemption": "full (PREEMPT)",
        "cgroup.cpu_max": "200000 100000", "cgroup.cpuset_cpus_effective": "0-1",
        "cgroup.memory_max": "1073741824", "observed.cpus": "0-1",
    },
    "missing": {
        "cpu.vendor": None, "cpu.cores": None, "cpu.caches": None, "cpu.isolated": None,
        "virtualisation.hypervisor": None, "kernel.release": None, "kernel.cmdline": None,
        "kernel.vulnerabilities": None, "cgroup.cpu_max": None, "memory.total_kib": None,
        "memory.dimm_mts": None, "machine": None, "observed.mhz_before.1": None,
    },
}


class TreeTests(unittest.TestCase):
    def test_each_tree_reads_as_expected(self):
        for name, expected in EXPECTED.items():
            with self.subTest(name):
                fingerprint = read_fingerprint(machine(name))
                flat = flatten(fingerprint)
                for key, value in expected.items():
                    self.assertEqual(flat.get(key, "absent"), value, key)
                # Every line of the header reads, whatever is missing.
                lines = fingerprint_lines(fingerprint)
                self.assertTrue(all(line.split(": ", 1)[1] for line in lines), lines)
                json.dumps(fingerprint, allow_nan=False)

    def test_missing_files_are_said_so_in_the_header(self):
        lines = fingerprint_lines(read_fingerprint(machine("missing")))
        self.assertIn("caches: not readable", lines)
        self.assertIn("kernel command line: not readable", lines)
        self.assertIn("machine: not readable (a digest of the CPU model and counts, caches, "
                      "memory and hypervisor)", lines)

    def test_the_command_line_keeps_only_its_allowlist(self):
        # The tree's line holds a root UUID, a quoted secret, a password
        # and init's arguments after '--'.
        text = json.dumps(read_fingerprint(machine("isolated-boost")))
        for secret in ("UUID", "secret key", "cryptdevice", "hunter2", "single", "BOOT_IMAGE"):
            self.assertNotIn(secret, text)
        cases = [("quiet nosmt cpufreq.default_governor=performance",
                  {"nosmt": True, "cpufreq.default_governor": "performance"}),
                 ("isolcpus=1 -- isolcpus=2", {"isolcpus": "1"}),
                 ('x="unclosed isolcpus=3', {"isolcpus": "3"}),
                 ("", {}),
                 # Values kept only in their parameter's syntax.
                 ("isolcpus=nohz,domain,2-5,7 nohz_full=2-5:1/2 irqaffinity=0,N",
                  {"isolcpus": "nohz,domain,2-5,7", "nohz_full": "2-5:1/2",
                   "irqaffinity": "0,N"}),
                 ('isolcpus="7 password=SECRET8" mitigations=auto,nosmt',
                  {"isolcpus": None, "mitigations": "auto,nosmt"}),
                 ('preempt="full SECRET8" rcu_nocbs=SECRET8 sched_\x1b[2J=1',
                  {"preempt": None, "rcu_nocbs": None})]
        for line, expected in cases:
            with self.subTest(line):
                self.assertEqual(cmdline_parameters(line), expected)


class DigestTests(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "m")
        shutil.copytree(os.path.join(MACHINES, "isolated-boost"), self.root)
        self.first = read_fingerprint(host_of(self.root))["machine"]

    def tearDown(self):
        self.tmp.cleanup()

    def rewrite(self, path, old, new):
        path = os.path.join(self.root, path)
        with open(path) as stream:
            text = stream.read()
        with open(path, "w") as stream:
            stream.write(text.replace(old, new))

    def test_the_digest_follows_the_hardware_and_not_the_kernel(self):
        # (file, text, its replacement, whether the machine stays the same)
        cases = [("proc/sys/kernel/osrelease", "6.18.0", "7.3.0", True),
                 ("proc/cpuinfo", "0xb4", "0xb6", True),
                 ("proc/cmdline", "mitigations=off", "mitigations=auto", True),
                 ("proc/meminfo", "16048280", "16101000", True),
                 ("proc/loadavg", "0.10", "5.00", True),
                 ("proc/cpuinfo", "i5-1135G7", "i7-1165G7", False),
                 ("proc/meminfo", "16048280", "32600000", False),
                 ("sys/devices/system/cpu/cpu1/cache/index2/size", "1280K", "2048K", False)]
        for path, old, new, same in cases:
            with self.subTest(path=path, new=new):
                self.rewrite(path, old, new)
                try:
                    found = read_fingerprint(host_of(self.root))["machine"]
                    self.assertEqual(found == self.first, same)
                finally:
                    self.rewrite(path, new, old)


class WatchTests(unittest.TestCase):
    def test_steal_and_busy_over_a_sweep_on_the_cpus_used(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "m")
            shutil.copytree(os.path.join(MACHINES, "vm-steal"), root)
            watch = Watch(host_of(root), {1, 2})
            # CPU 1 and 2: 100 ticks each, 25 stolen and 50 busy on each;
            # CPU 3, not used, all stolen.
            with open(os.path.join(root, "proc", "stat")) as stream:
                lines = stream.read().splitlines()
            grown = []
            for line in lines:
                words = line.split()
                if words[0] in ("cpu1", "cpu2"):
                    words[1] = str(int(words[1]) + 50)
                    words[4] = str(int(words[4]) + 25)
                    words[8] = str(int(words[8]) + 25)
                elif words[0] == "cpu3":
                    words[8] = str(int(words[8]) + 100)
                grown.append(" ".join(words))
            with open(os.path.join(root, "proc", "stat"), "w") as stream:
                stream.write("\n".join(grown) + "\n")
            seen = watch.finish()
        self.assertEqual((seen["steal_percent"], seen["busy_percent"]), (25.0, 50.0))
        self.assertEqual(seen["mhz_after"], {"1": 2450, "2": 2450})

    def test_without_proc_stat_nothing_is_made_up(self):
        seen = Watch(machine("missing"), {0}).finish()
        self.assertEqual((seen["steal_percent"], seen["busy_percent"]), (None, None))


class ObservedWarningTests(unittest.TestCase):
    def test_steal_and_a_clock_that_moved_during_the_sweep(self):
        cases = [({"steal_percent": 0.5, "mhz_before": {"2": 2600}, "mhz_after": {"2": 2590}}, []),
                 ({"steal_percent": 3.25}, ["the hypervisor took 3.2% of CPUs 2-3 during the "
                                            "sweep (steal time): other guests shared the "
                                            "host's CPUs"]),
                 ({"mhz_before": {"2": 3400, "3": 3400}, "mhz_after": {"2": 2200, "3": None}},
                  ["CPU 2's clock went from 3400 to 2200 MHz during the sweep"]),
                 ({"steal_percent": None, "mhz_before": {"2": None}, "mhz_after": None}, [])]
        for observed, expected in cases:
            with self.subTest(observed):
                self.assertEqual(observed_warnings({"observed": {"cpus": "2-3", **observed}}),
                                 expected)
        self.assertEqual(observed_warnings(None), [])


class CgroupV1Tests(unittest.TestCase):
    def test_the_old_controllers_in_the_new_form(self):
        with tempfile.TemporaryDirectory() as tmp:
            files = {"proc/self/cgroup": "4:memory:/job\n3:cpuset:/\n2:cpu,cpuacct:/job\n0::/\n",
                     "sys/fs/cgroup/cpu/job/cpu.cfs_quota_us": "50000",
                     "sys/fs/cgroup/cpu/job/cpu.cfs_period_us": "100000",
                     "sys/fs/cgroup/cpuset/cpuset.effective_cpus": "0-7",
                     "sys/fs/cgroup/memory/job/memory.limit_in_bytes": "9223372036854771712",
                     "sys/fs/cgroup/unified/cgroup.procs": ""}
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(tmp, path)), exist_ok=True)
                with open(os.path.join(tmp, path), "w") as stream:
                    stream.write(text)
            found = cgroup_limits(host_of(tmp))
        self.assertEqual(found, {"version": 1, "cpu_max": "50000 100000",
                                 "cpuset_cpus_effective": "0-7", "memory_max": "max"})


if __name__ == "__main__":
    unittest.main()
