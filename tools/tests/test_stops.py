"""Tests of what a command keeps and leaves when it is stopped, or when
nobody reads its standard output any more: the files asked for are still
written, the status says how it ended, nothing it made is left behind."""

import fcntl
import os
import pty
import shlex
import signal
import subprocess
import termios
import threading
import time
import unittest

from patching import patched
from support import (COUNTING_PELKIN, RUN_TIMEOUT, SWEEP, SavedSweeps, TemporaryFolder,
                     forked_sweep, load, process_exists, read_pty)
from forking import ForkedSweep
from pelkin_measure.run import runner

# Counts like COUNTING_PELKIN, but its third run never ends.
STALLING_PELKIN = """\
log "$@"
[ "$(calls)" -lt 3 ] || exec sleep 300
printf '%s\\t%s\\n' "$size" "$(calls)"
"""

# Reads its script, says it has begun by writing its pid, then draws for ever.
STALLING_GNUPLOT = """#!/bin/sh
cat > /dev/null
echo $$ > {started}
exec sleep 300
"""
WHOLE_SVG_GNUPLOT = """#!/bin/sh
cat > /dev/null
printf '<svg>\\n</svg>\\n'
"""


def described(pid):
    """What a process is, for a failure that finds it still there: its
    command line and, from its stat, state, parent, group and session."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        with open(f"/proc/{pid}/stat") as f:
            state, ppid, pgrp, sid = f.read().rpartition(")")[2].split()[:4]
    except OSError as error:
        return f"{pid} (gone while read: {error.strerror})"
    return f"{pid} [{command}] state {state} ppid {ppid} pgrp {pgrp} sid {sid}"


def wait_for(condition, seconds=20):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting")
        time.sleep(0.01)


class StopTests(SavedSweeps):
    def setUp(self):
        super().setUp()
        self.tools = self.path("tools")
        self.scratch = self.path("tmpdir")  # the commands' TMPDIR
        self.pictures = self.path("pictures")
        for folder in (self.tools, self.scratch, self.pictures):
            os.mkdir(folder)
        self.env = dict(os.environ, PATH=self.tools + os.pathsep + os.environ["PATH"],
                        TMPDIR=self.scratch)

    def gnuplot(self, text):
        self.write_program("gnuplot", text)
        os.replace(os.path.join(self.bin, "gnuplot"), os.path.join(self.tools, "gnuplot"))

    def start(self, command, stdout=subprocess.DEVNULL):
        """The command running, its output dropped or a pipe the test reads
        (PIPE); pelkin-sweep is forked from this interpreter rather than
        started afresh (its keeper fails the test on anything it leaves
        running)."""
        sweep = forked_sweep(command, False, {"cwd": self.user_dir, "env": self.env})
        if sweep and stdout in (subprocess.DEVNULL, subprocess.PIPE):
            process = ForkedSweep(sweep, cwd=self.user_dir, env=self.env,
                                  stdout=os.devnull if stdout is subprocess.DEVNULL else "live",
                                  timeout=RUN_TIMEOUT)
            self.addCleanup(self.end_forked, process)
            return process
        process = subprocess.Popen(command, cwd=self.user_dir, env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=stdout,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process

    def end_forked(self, process):
        """After a test that failed before it waited for the command."""
        if process.stdout is not None:
            process.stdout.close()
        if not getattr(process, "waited", False):
            try:
                process.send_signal(signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()

    def finish(self, process):
        if isinstance(process, ForkedSweep):
            process.waited = True  # whether wait() returns or fails, once
            result = process.wait()
            status, stderr = result.returncode, result.stderr
        else:
            _, stderr = process.communicate(timeout=RUN_TIMEOUT)
            status = process.returncode
        self.assertNotIn("Traceback", stderr)
        return status, stderr

    def assert_cleaned_up(self):
        left = [described(pid) for pid in self.logged_pids() if process_exists(pid)]
        self.assertEqual(left, [], "processes left running")
        super().assert_cleaned_up()

    def assert_nothing_left(self, *kept):
        self.assertEqual(sorted(os.listdir(self.pictures)), sorted(kept))
        self.assertEqual(os.listdir(self.scratch), [])

    def test_a_table_nobody_reads_still_leaves_both_files(self):
        self.gnuplot(WHOLE_SVG_GNUPLOT)
        json_path = os.path.join(self.pictures, "out.json")
        picture = os.path.join(self.pictures, "out.svg")
        for case, pelkin in (("| head -1", COUNTING_PELKIN),
                             ("Ctrl-C under | tee", STALLING_PELKIN)):
            with self.subTest(case=case):
                self.forget_calls()
                for name in os.listdir(self.pictures):
                    os.unlink(os.path.join(self.pictures, name))
                self.fake_pelkin(pelkin)
                process = self.start(self.command("--sizes", "64,128", "--repeat", "2",
                                                  "--no-warmup", "--json", json_path,
                                                  "--plot", picture),
                                     stdout=subprocess.PIPE)
                process.stdout.readline()
                if case == "Ctrl-C under | tee":
                    wait_for(lambda: len(self.calls()) == 3)
                    process.stdout.close()  # the terminal's Ctrl-C ends tee too
                    process.send_signal(signal.SIGINT)
                    status, stderr = self.finish(process)
                    self.assertEqual(status, 130, stderr)
                    self.assertFalse(load(json_path)["complete"])
                    self.assertEqual(len(load(json_path)["runs"]), 2)
                    self.assert_nothing_left("out.json", "out.svg")
                else:
                    process.stdout.close()
                    status, stderr = self.finish(process)
                    self.assertEqual(status, 1, stderr)
                    self.assertTrue(load(json_path)["complete"])
                    self.assertEqual(len(load(json_path)["runs"]), 4)
                    self.assert_nothing_left("out.json", "out.svg")
                self.assert_cleaned_up()
        with self.subTest(case="--json - | head -1"):
            os.unlink(json_path)
            self.forget_calls()
            self.fake_pelkin(COUNTING_PELKIN)
            process = self.start(self.command("--sizes", "64", "--repeat", "1", "--json", "-",
                                              "--plot", picture), stdout=subprocess.PIPE)
            process.stdout.close()  # gone before the JSON comes
            status, stderr = self.finish(process)
            self.assertEqual(status, 1, stderr)
            self.assert_nothing_left("out.svg")
        with self.subTest(case="--report alone | head -1"):
            report = os.path.join(self.pictures, "out.html")
            self.forget_calls()
            self.fake_pelkin(COUNTING_PELKIN)
            process = self.start(self.command("--sizes", "64,128", "--repeat", "2",
                                              "--no-warmup", "--report", report),
                                 stdout=subprocess.PIPE)
            process.stdout.readline()
            process.stdout.close()
            status, stderr = self.finish(process)
            self.assertEqual(status, 1, stderr)
            self.assertEqual(len(self.calls()), 4)
            self.assertIn("<svg", open(report, encoding="utf-8").read())

    def test_a_sweep_cut_short_draws_and_reports_what_it_measured_after_its_json(self):
        self.gnuplot(WHOLE_SVG_GNUPLOT)
        json_path, picture, report = (os.path.join(self.pictures, name)
                                      for name in ("out.json", "out.svg", "out.html"))
        # (case, the call that never reports, the signal sent or None, status)
        for case, last, signum, status in (("SIGTERM after 2 runs", 3, signal.SIGTERM, 143),
                                           ("a run fails after 2", 3, None, 1),
                                           ("SIGINT before any run", 1, signal.SIGINT, 130)):
            with self.subTest(case=case):
                self.forget_calls()
                for name in os.listdir(self.pictures):
                    os.unlink(os.path.join(self.pictures, name))
                ending = "exit 1" if signum is None else "exec sleep 300"
                self.fake_pelkin(f'log "$@"\n[ "$(calls)" -lt {last} ] || {ending}\n'
                                 'printf \'%s\\t%s\\n\' "$size" "$(calls)"\n')
                process = self.start(self.command("--sizes", "64,128", "--repeat", "2",
                                                  "--no-warmup", "--json", json_path,
                                                  "--plot", picture, "--report", report))
                if signum is not None:
                    wait_for(lambda: len(self.calls()) == last)
                    process.send_signal(signum)
                status_seen, stderr = self.finish(process)
                self.assertEqual(status_seen, status, stderr)
                document = load(json_path)
                self.assertFalse(document["complete"])
                if last == 1:
                    self.assertEqual(document["cells"], [])
                    self.assert_nothing_left("out.json")
                    self.assertNotIn("cannot draw", stderr)
                    continue
                self.assert_nothing_left("out.json", "out.svg", "out.html")
                with open(report) as f:
                    self.assertIn("<th>complete</th><td>no: ", f.read())
                self.assert_cleaned_up()

    def test_a_stop_while_gnuplot_draws_ends_as_documented_and_leaves_nothing(self):
        started = self.path("gnuplot.pid")
        self.gnuplot(STALLING_GNUPLOT.format(started=started))
        self.fake_pelkin(COUNTING_PELKIN)
        picture = os.path.join(self.pictures, "c.svg")
        json_path = os.path.join(self.pictures, "c.json")
        commands = {"plot": [*SWEEP, "plot", self.a, "-o", picture],
                    "sweep --plot": self.command("--sizes", "64", "--repeat", "1",
                                                 "--json", json_path, "--plot", picture)}
        for (name, command), (signum, status) in (
                (item, stop) for item in commands.items()
                for stop in ((signal.SIGTERM, 143), (signal.SIGINT, 130))):
            with self.subTest(command=name, signal=signum.name):
                if os.path.exists(started):
                    os.unlink(started)
                process = self.start(command)
                wait_for(lambda: os.path.exists(started) and os.path.getsize(started))
                with open(started) as f:
                    gnuplot = int(f.read())
                process.send_signal(signum)
                self.assertEqual(self.finish(process)[0], status)
                self.assertFalse(process_exists(gnuplot), "gnuplot is left drawing")
                if name == "plot":
                    self.assert_nothing_left()
                else:
                    self.assertTrue(load(json_path)["complete"])
                    self.assert_nothing_left("c.json")
                    os.unlink(json_path)

    def test_compare_stopped_while_it_writes_ends_as_documented(self):
        fifo = self.path("no-reader")
        os.mkfifo(fifo)
        for signum, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=signum.name):
                process = self.start([*SWEEP, "compare", self.a, self.b, "--json", fifo])
                # Waits in the open of a FIFO that has no reader; a kernel
                # that hides where a process waits says 0 throughout.
                try:
                    wait_for(lambda: self.wchan(process.pid) == "wait_for_partner", 10)
                except AssertionError:
                    self.skipTest("cannot see the process wait in the open of the FIFO")
                process.send_signal(signum)
                status_seen, stderr = self.finish(process)
                self.assertEqual(status_seen, status, stderr)
                if signum == signal.SIGINT:
                    self.assertIn("pelkin-sweep: interrupted", stderr)

    def wchan(self, pid):
        try:
            with open(f"/proc/{pid}/wchan") as f:
                return f.read()
        except OSError:
            return "0"

    def test_ctrl_c_on_a_terminal_with_both_streams_piped_to_tee(self):
        # `pelkin-sweep --json f.json 2>&1 | tee log` at a shell prompt: the
        # Ctrl-C reaches the whole job, so tee ends with the sweep, and the
        # sweep's standard output and error both lead to a pipe with no
        # reader. What it measured still goes into the JSON.
        self.fake_pelkin(STALLING_PELKIN)
        json_path = os.path.join(self.pictures, "out.json")
        log = os.path.join(self.pictures, "log")
        sweep = " ".join(map(shlex.quote, self.command(
            "--sizes", "64,128", "--repeat", "2", "--no-warmup", "--json", json_path)))
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        # A session of its own whose controlling terminal is the pty, as a
        # shell's job is: the pty's Ctrl-C goes to every process in it.
        process = subprocess.Popen(
            ["sh", "-c", f"{sweep} 2>&1 | tee {shlex.quote(log)}"], cwd=self.user_dir,
            env=self.env, stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.addCleanup(process.wait)
        self.addCleanup(lambda: process.poll() is not None or os.killpg(process.pid,
                                                                           signal.SIGKILL))
        # Read all along, so that tee never waits for room on the terminal.
        seen = []
        drain = threading.Thread(target=lambda: seen.append(read_pty(master)), daemon=True)
        drain.start()
        wait_for(lambda: len(self.calls()) == 3)
        os.write(master, b"\x03")
        process.wait(timeout=RUN_TIMEOUT)
        drain.join(timeout=RUN_TIMEOUT)
        self.assertEqual(load(json_path)["complete"], False, seen)
        self.assertEqual(len(load(json_path)["runs"]), 2)
        self.assert_nothing_left("out.json", "log")
        self.assert_cleaned_up()


class RunTogetherTests(TemporaryFolder):
    def test_a_stop_on_the_way_into_a_runs_wait_leaves_nothing_running(self):
        # The stop signal's exception where a sweep under load once met it:
        # in the call that waits for a run, before that call's own cleanup
        # is armed. Every program started is still ended and reaped.
        real, waited = runner.finish_program, []

        def stopped_on_the_way_in(program, deadline):
            waited.append(program.pid)
            if len(waited) == 1:
                raise KeyboardInterrupt
            return real(program, deadline)

        def end_what_is_left():
            for pid in set(waited):
                if process_exists(pid):
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
        self.addCleanup(end_what_is_left)
        folders = [self.path(name) for name in ("first", "second")]
        for folder in folders:
            os.mkdir(folder)
        with patched(runner, "finish_program", stopped_on_the_way_in), \
                self.assertRaises(KeyboardInterrupt):
            runner.run_together([(["/bin/sleep", "300"], folder, None, None)
                                 for folder in folders], RUN_TIMEOUT)
        self.assertEqual(len(set(waited)), 2)
        self.assertEqual([described(pid) for pid in set(waited) if process_exists(pid)], [])


class StartTests(unittest.TestCase):
    def test_ctrl_c_while_the_modules_load_ends_by_the_signal_without_a_traceback(self):
        # The script beside a package whose loading is interrupted, as a
        # Ctrl-C in the first few tenths of a second is.
        import shutil
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "pelkin-sweep")
            shutil.copy(SWEEP[-1], script)
            os.makedirs(os.path.join(tmp, "pelkin_measure", "cli"))
            for name, text in (("__init__.py", ""), ("cli/__init__.py", ""),
                               ("cli/main.py", "import os, signal\n"
                                               "os.kill(os.getpid(), signal.SIGINT)\n")):
                with open(os.path.join(tmp, "pelkin_measure", name), "w") as f:
                    f.write(text)
            result = subprocess.run([*SWEEP[:-1], script, "--help"], capture_output=True,
                                    text=True, timeout=RUN_TIMEOUT)
        self.assertEqual((result.returncode, result.stderr), (-signal.SIGINT, ""))


if __name__ == "__main__":
    unittest.main()
