"""The forked runs the tests take for fresh starts of pelkin-sweep: what a
command leaves running fails the test and is ended, and a command past its
time-out is ended with all it started."""

import os
import subprocess
import tempfile
import unittest

import forking
from patching import patched
from support import process_exists

# Stands in for the script: starts a helper in a session of its own and one
# under a shell, writes their pids to the file named, then exits or hangs.
LEAVING = """\
import subprocess, sys, time
how, pids = sys.argv[1:]
helpers = [subprocess.Popen(["sleep", "300"], start_new_session=True),
           subprocess.Popen(["sh", "-c", 'sleep 301 & echo $! >> "$1"; wait', "sh", pids])]
with open(pids, "a") as f:
    f.writelines(f"{helper.pid}\\n" for helper in helpers)
while len(open(pids).read().split()) < 3:
    time.sleep(0.001)
if how == "hang":
    time.sleep(300)
"""


class KeeperTests(unittest.TestCase):
    def test_what_a_command_leaves_running_is_said_and_ended(self):
        with tempfile.TemporaryDirectory() as folder:
            script = os.path.join(folder, "leaving")
            with open(script, "w") as f:
                f.write(LEAVING)
            for how, raised in (("exit", AssertionError), ("hang", subprocess.TimeoutExpired)):
                with self.subTest(how), patched(forking, "SCRIPT", script):
                    pids = os.path.join(folder, f"{how}.pids")
                    with self.assertRaises(raised) as caught:
                        forking.ForkedSweep([how, pids], timeout=0.5).wait()
                    with open(pids) as f:
                        started = [int(pid) for pid in f.read().split()]
                    self.assertEqual(len(started), 3)
                    for pid in started:
                        if raised is AssertionError:
                            self.assertIn(str(pid), str(caught.exception))
                        self.assertFalse(process_exists(pid), f"{pid} left running")


if __name__ == "__main__":
    unittest.main()
