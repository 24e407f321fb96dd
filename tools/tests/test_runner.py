"""Tests of the runner with the real pelkin and pelkin_sink (PELKIN_BIN_DIR):
a short sweep whose figures and CPU cost are plausible, and a receiver
pinned to a CPU of its own."""

import os
import sys
import tempfile
import time
import unittest

from support import (ALLOWED, REAL_BIN_DIR, SWEEP, ForkedSweep, load, process_exists, run_tool,
                     table_rows)
from pelkin_measure.core.cpus import parse_cpus
from pelkin_measure.run import runner


HELPER_IN_A_GROUP_OF_ITS_OWN = """\
import os, time
helper = os.fork()
if helper == 0:
    os.setpgid(0, 0)
    os.execv("/bin/sleep", ["sleep", "300"])
with open("helper", "w") as f:
    f.write(str(helper))
time.sleep(300)
"""


class RunProgramTests(unittest.TestCase):
    def test_a_run_that_times_out_takes_its_whole_session_along(self):
        # A helper in a process group of its own, as pelkin's receiver is.
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "program")
            with open(program, "w") as f:
                f.write(f"#!{sys.executable} -S\n" + HELPER_IN_A_GROUP_OF_ITS_OWN)
            os.chmod(program, 0o755)
            run = runner.run_program([program], folder, 0.2)
            self.assertTrue(run.timed_out)
            with open(os.path.join(folder, "helper")) as f:
                self.assertFalse(process_exists(int(f.read())), "the helper runs on")


@unittest.skipUnless(REAL_BIN_DIR, "PELKIN_BIN_DIR is not set")
class RealSweepTests(unittest.TestCase):
    def sweep_arguments(self, *args):
        return ["--pelkin", os.path.join(REAL_BIN_DIR, "pelkin"), *args]

    def test_short_sweep_with_json(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "sweep.json")
            user_dir = os.path.join(tmp, "user")
            os.mkdir(user_dir)
            # The probes beside the runs as short as they go: their figures
            # are not what is looked at here.
            result = run_tool(
                [*SWEEP, *self.sweep_arguments("--sizes", "64,4K", "--time", "10", "--repeat", "6",
                                               "--no-warmup", "--probe-time", "1", "--json", out)],
                cwd=user_dir)
            self.assertEqual(os.listdir(user_dir), [])
            self.assertEqual(result.returncode, 0, result.stderr)
            document = load(out)
        _, rows = table_rows(result.stdout)
        self.assertEqual(sorted(size for size, _ in rows), [64, 4096])
        self.assertRegex(document["context"]["pelkin_version"], r"^pelkin \S+")
        # The raw pipe reference is beside the real pelkin, so it runs by default.
        self.assertEqual(sorted(run["program"] for run in document["runs"]),
                         ["pelkin"] * 12 + ["reference"] * 12)
        for run in document["runs"]:
            self.assertGreater(run["mib_s"], 0)
            self.assertGreater(run["user_s"] + run["sys_s"], 0)
            self.assertGreater(run["voluntary_switches"], 0)
        for cell in document["cells"]:
            self.assertEqual(cell["runs"], 6)
            self.assertLessEqual(cell["ci_low"], cell["median"])
            self.assertLessEqual(cell["median"], cell["ci_high"])
            # The kernel may charge a 10 ms run's time by ticks, to user or
            # system as the tick falls: only their sum is sure to be counted.
            self.assertGreater(cell["cpu"]["user_s_per_gib"] + cell["cpu"]["sys_s_per_gib"], 0)
            self.assertGreater(cell["vs_reference"]["ratio"], 0)

    @unittest.skipUnless(len(ALLOWED) > 1, "needs two CPUs")
    def test_receiver_is_pinned_to_its_own_cpu(self):
        sender, receiver = ALLOWED[0], ALLOWED[1]
        sink = os.path.realpath(os.path.join(REAL_BIN_DIR, "pelkin_sink"))
        # A quarter of a second is long enough to find the receiver: it is
        # looked for among the sweep's grandchildren only, every few
        # milliseconds. The reference's reader, pinned the same way, would
        # only double the time.
        with ForkedSweep(self.sweep_arguments("--sizes", "4K", "--time", "250", "--repeat", "1",
                                              "--no-warmup", "--no-reference",
                                              "--placement", f"{sender}:{receiver}")) as sweep:
            found = None
            deadline = time.monotonic() + 20
            while found is None and time.monotonic() < deadline and process_exists(sweep.pid):
                found = running_sink(sink, sweep.pid)
                time.sleep(0.005)
            self.assertIsNotNone(found, "the receiver never ran")
            pelkin_pid, sink_cpus, pelkin_cpus = found
            self.assertEqual((sink_cpus, pelkin_cpus), ({receiver}, {sender}))
            result = sweep.wait()
            self.assertEqual(result.returncode, 0, result.stderr)

def children(pid):
    """The children of a process: from /proc where the kernel lists them,
    else found by walking every process's parent."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return f.read().split()
    except OSError:
        pass
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            if proc_status(entry)["PPid"] == str(pid):
                found.append(entry)
        except (OSError, KeyError):
            continue
    return found


def running_sink(sink, sweep_pid):
    """(pelkin's pid, the receiver's CPUs, pelkin's CPUs) of a running
    receiver whose program is sink and whose pelkin the sweep started, or
    None. Other tests may be running receivers of their own meanwhile."""
    for pelkin in children(sweep_pid):
        for entry in children(pelkin):
            try:
                if os.readlink(f"/proc/{entry}/exe") != sink:
                    continue
                return pelkin, cpus_of(proc_status(entry)), cpus_of(proc_status(pelkin))
            except OSError:
                continue
    return None


def proc_status(pid):
    with open(f"/proc/{pid}/status") as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def cpus_of(status):
    return set(parse_cpus(status["Cpus_allowed_list"].strip()))


if __name__ == "__main__":
    unittest.main()
