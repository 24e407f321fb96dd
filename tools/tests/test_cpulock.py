"""CPU locks: one measurement at a time on a CPU, and who holds it."""

import os
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from patching import patched, with_environment

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
# Keep the source tree clean, unless a cache elsewhere is asked for
# (PYTHONPYCACHEPREFIX, as the tests' own does).
if sys.pycache_prefix is None:
    sys.dont_write_bytecode = True
sys.path.insert(0, TOOLS)
from pelkin_measure.core.failure import MeasureError  # noqa: E402
from pelkin_measure.machine import cpulock  # noqa: E402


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
        self.enterContext(with_environment({cpulock.LOCK_DIR_VARIABLE: self.directory}))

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
                  "from pelkin_measure.machine import cpulock;"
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
        with with_environment({"XDG_RUNTIME_DIR": runtime}), \
                patched(cpulock, "SYSTEM_LOCK_DIR", os.path.join(unwritable, "pelkin")):
            del os.environ[cpulock.LOCK_DIR_VARIABLE]
            directory = cpulock.lock_directory()
            directory.close()
            self.assertEqual(directory.path, os.path.join(runtime, "pelkin"))
            with with_environment({"XDG_RUNTIME_DIR": unwritable}):
                with self.assertRaisesRegex(MeasureError, "set PELKIN_LOCK_DIR"):
                    cpulock.lock_directory()

    def test_a_holder_is_named_only_while_it_lives_and_only_in_printable_text(self):
        self.locks("first").acquire({3})
        child = subprocess.Popen(["true"])
        child.wait()
        path = os.path.join(self.directory, "cpu3.lock")
        for text, holder in ((f"{child.pid} gone\n", "another process"),
                             ("nonsense", "another process"),
                             ("1 \x1b]0;owned\x07\x1b[2J\n", "process 1 (?]0;owned??[2J)")):
            with self.subTest(text=text):
                with open(path, "w") as file:
                    file.write(text)
                with self.assertRaises(cpulock.CpuBusy) as caught:
                    self.locks("second").acquire({3}, wait=False)
                self.assertEqual(str(caught.exception),
                                 f"CPU 3 is held by {holder}; not waiting (--no-wait)")

    def test_what_is_no_plain_lock_file_in_the_private_directory_ends_the_measurement(self):
        path = os.path.join(self.directory, "cpu2.lock")
        os.mkfifo(path)
        with self.assertRaises(MeasureError) as caught:
            self.locks("sweep").acquire({2})
        self.assertEqual(str(caught.exception), f"the lock file {path} is a FIFO")


ATTACKER = 65534                        # nobody: a user of its own, owning nothing of ours
ROOT = os.geteuid() == 0


class SharedDirectoryTest(unittest.TestCase):
    """What another user may plant under the shared directory's name, met
    by a sweep of root's: nothing outside the lock directory is created,
    changed or chmod-ed through it, and the locks go to the private one."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name
        public = os.path.join(self.scratch, "lock")   # as /run/lock
        os.mkdir(public)
        os.chmod(public, 0o1777)
        self.shared = os.path.join(public, "pelkin")
        self.runtime = os.path.join(self.scratch, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.victim = os.path.join(self.scratch, "victim")
        with open(self.victim, "w") as file:
            file.write("root's own\n")
        os.chmod(self.victim, 0o600)
        self.victim_directory = os.path.join(self.scratch, "etc")
        os.mkdir(self.victim_directory, 0o755)
        environment = {k: v for k, v in os.environ.items() if k != cpulock.LOCK_DIR_VARIABLE}
        environment["XDG_RUNTIME_DIR"] = self.runtime
        for patcher in (with_environment(environment, clear=True),
                        patched(cpulock, "SYSTEM_LOCK_DIR", self.shared)):
            self.enterContext(patcher)

    def shared_directory(self, mode=0o1777, owner=0):
        os.mkdir(self.shared)
        os.chmod(self.shared, mode)
        os.chown(self.shared, owner, -1)

    def plant(self, make):
        """The lock file of CPU 3 made by make(path), and owned by the attacker."""
        self.shared_directory()
        path = os.path.join(self.shared, "cpu3.lock")
        make(path)
        os.chown(path, ATTACKER, -1, follow_symlinks=False)
        return path

    def untouched(self):
        with open(self.victim) as file:
            self.assertEqual(file.read(), "root's own\n")
        self.assertEqual(os.stat(self.victim).st_mode & 0o7777, 0o600)
        self.assertEqual(os.stat(self.victim_directory).st_mode & 0o7777, 0o755)
        self.assertEqual(os.listdir(self.victim_directory), [])

    def acquire(self):
        said = []
        locks = cpulock.CpuLocks("pelkin-sweep --placement 3:4")
        self.addCleanup(locks.release)
        locks.acquire({3, 4}, notify=said.append)
        return locks, said

    @unittest.skipUnless(ROOT, "planting another user's files needs root")
    def test_a_planted_name_is_refused_said_once_and_the_private_directory_used(self):
        def device(path):
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        cases = {
            "link to a file": (lambda: self.plant(lambda p: os.symlink(self.victim, p)),
                               "the lock file {} is a symbolic link"),
            "hard link": (lambda: self.plant(lambda p: os.link(self.victim, p)),
                          "the lock file {} has 2 links"),
            "FIFO": (lambda: self.plant(os.mkfifo), "the lock file {} is a FIFO"),
            "device": (lambda: self.plant(device), "the lock file {} is a character device"),
            "the attacker's directory": (lambda: self.shared_directory(owner=ATTACKER) or
                                         self.shared, f"{{}} belongs to user {ATTACKER}"),
            "directory not sticky": (lambda: self.shared_directory(mode=0o777) or self.shared,
                                     "{} may be written by others and is not sticky"),
            "link to a directory": (lambda: os.symlink(self.victim_directory, self.shared) or
                                    self.shared, "{} is a symbolic link"),
        }
        for case, (plant, why) in cases.items():
            with self.subTest(case):
                planted = plant()
                try:
                    locks, said = self.acquire()
                    self.untouched()
                    self.assertEqual(os.path.dirname(locks.path(3)),
                                     os.path.join(self.runtime, "pelkin"))
                    self.assertEqual(sorted(locks.held), [3, 4])
                    self.assertEqual(said, [
                        f"not locking the CPUs in the shared directory: {why.format(planted)}; "
                        f"locking them in {self.runtime}/pelkin instead, which only this "
                        "user's measurements share"])
                finally:
                    locks.release()
                    subprocess.run(["rm", "-rf", self.shared,
                                    os.path.join(self.runtime, "pelkin")], check=True)

    @unittest.skipUnless(ROOT, "planting another user's files needs root")
    def test_another_users_lock_file_is_locked_but_never_written_or_chmod_ed(self):
        def theirs(path):
            with open(path, "w") as file:
                file.write("1 theirs\n")
            os.chmod(path, 0o644)
        path = self.plant(theirs)
        locks, said = self.acquire()
        self.assertEqual((os.path.dirname(locks.path(3)), said), (self.shared, []))
        with open(path) as file:
            self.assertEqual(file.read(), "1 theirs\n")
        self.assertEqual(os.stat(path).st_mode & 0o7777, 0o644)
        # The one this sweep made is its own, open to the next user.
        made = os.path.join(self.shared, "cpu4.lock")
        self.assertEqual(os.stat(made).st_mode & 0o7777, 0o666)
        with open(made) as file:
            self.assertEqual(file.read(), f"{os.getpid()} pelkin-sweep --placement 3:4\n")

    def test_a_missing_shared_directory_is_made_sticky_for_everyone(self):
        locks, said = self.acquire()
        self.assertEqual((os.path.dirname(locks.path(3)), said), (self.shared, []))
        self.assertEqual(os.lstat(self.shared).st_mode & 0o7777, 0o1777)

if __name__ == "__main__":
    unittest.main()
