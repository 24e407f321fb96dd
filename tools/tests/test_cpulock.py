"""CPU locks: one measurement at a time on a CPU, and who holds it."""

import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
# Keep the source tree clean, unless a cache elsewhere is asked for
# (PYTHONPYCACHEPREFIX, as the tests' own does).
if sys.pycache_prefix is None:
    sys.dont_write_bytecode = True
sys.path.insert(0, TOOLS)
from pelkin_measure import cpulock  # noqa: E402


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class LockTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        self.directory = self.scratch.name
        patcher = mock.patch.dict(os.environ, {cpulock.LOCK_DIR_VARIABLE: self.directory})
        patcher.start()
        self.addCleanup(patcher.stop)

    def locks(self, who):
        # flock locks belong to an open file, so two sets of locks in one
        # process exclude each other as two processes would.
        locks = cpulock.CpuLocks(who)
        self.addCleanup(locks.release)
        return locks

    def test_a_busy_cpu_without_waiting_names_its_holder_and_holds_nothing(self):
        self.locks("pelkin-sweep --sizes 4K").acquire({3, 1})
        second = self.locks("second")
        with self.assertRaises(cpulock.CpuBusy) as caught:
            second.acquire({2, 3}, wait=False)
        self.assertEqual(str(caught.exception),
                         f"CPU 3 is held by process {os.getpid()} (pelkin-sweep --sizes 4K); "
                         "not waiting (--no-wait)")
        self.assertEqual(second.held, {})
        # CPU 2 was taken and given back: a third comes in at once.
        self.locks("third").acquire({2}, wait=False)

    def test_a_waiter_says_for_whom_and_goes_on_once_the_cpu_is_free(self):
        first = self.locks("first").acquire({4, 5})
        said = []
        acquired = threading.Event()
        waiter = self.locks("second")

        def wait_for_cpus():
            waiter.acquire({5, 6}, notify=said.append)
            acquired.set()

        thread = threading.Thread(target=wait_for_cpus, daemon=True)
        thread.start()
        self.assertFalse(acquired.wait(0.2))
        self.assertEqual(said, [f"waiting: CPU 5 is held by process {os.getpid()} (first)"])
        first.release()
        self.assertTrue(acquired.wait(5))
        thread.join(5)
        self.assertEqual(sorted(waiter.held), [5, 6])
        self.assertRegex(said[1], r"^waited \d+\.\d s for CPU 5$")
        with open(os.path.join(self.directory, "cpu5.lock")) as file:
            self.assertEqual(file.read(), f"{os.getpid()} second\n")

    def test_a_holder_that_dies_leaves_no_lock_and_its_children_never_held_one(self):
        # The holder starts a child that outlives it; the lock goes with the holder.
        script = ("import os, subprocess, sys; sys.path.insert(0, sys.argv[1]);"
                  "from pelkin_measure import cpulock;"
                  "cpulock.CpuLocks('holder').acquire({7});"
                  "child = subprocess.Popen(['sleep', '30'], stdout=subprocess.DEVNULL,"
                  " stderr=subprocess.DEVNULL);"
                  "print(child.pid, flush=True); os._exit(1)")
        holder = subprocess.run([sys.executable, "-c", script, TOOLS], capture_output=True,
                                text=True, timeout=10, check=False)
        child = int(holder.stdout)
        try:
            self.locks("next").acquire({7}, wait=False)
        finally:
            os.kill(child, 9)
            # Not our child: poll until it is gone or a zombie for init to reap.
            deadline = time.monotonic() + 5
            while alive(child) and time.monotonic() < deadline:
                time.sleep(0.01)

    def test_the_directory_falls_back_to_the_users_runtime_directory(self):
        runtime = os.path.join(self.directory, "runtime")
        os.mkdir(runtime)
        unwritable = os.path.join(self.directory, "file")
        open(unwritable, "w").close()
        with mock.patch.dict(os.environ, {"XDG_RUNTIME_DIR": runtime}), \
                mock.patch.object(cpulock, "SYSTEM_LOCK_DIR", os.path.join(unwritable, "pelkin")):
            del os.environ[cpulock.LOCK_DIR_VARIABLE]
            self.assertEqual(cpulock.lock_directory(), os.path.join(runtime, "pelkin"))
            with mock.patch.dict(os.environ, {"XDG_RUNTIME_DIR": unwritable}):
                with self.assertRaisesRegex(cpulock.MeasureError, "set PELKIN_LOCK_DIR"):
                    cpulock.lock_directory()


if __name__ == "__main__":
    unittest.main()
