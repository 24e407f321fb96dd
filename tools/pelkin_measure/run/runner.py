"""Running pelkin, or a program that reports like it: a private run
directory with its FIFO and receiver, a launcher that pins the receiver,
the run itself in a process group of its own, its report and CPU cost."""

import math
import os
import select
import shlex
import shutil
import signal
import tempfile
import time

from ..core.cpus import format_cpus
from ..core.failure import MeasureError
from ..core.files import read_text
from ..core.signals import STOP_SIGNALS, signals_blocked
from .programs import SINK_NAME


FIFO_NAME = "the_named_pipe"


class ScratchDirectory:
    """A private working directory, removed whole; for a program that needs
    nothing in it, as pelkin-latency makes its own pipes."""

    def __init__(self, prefix="pelkin-run-"):
        self.path = tempfile.mkdtemp(prefix=prefix)

    def remove(self):
        with signals_blocked():
            shutil.rmtree(self.path, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()


class RunDirectory(ScratchDirectory):
    """A private working directory for pelkin: a fresh FIFO and the
    receiver it starts as ./pelkin_sink.

    With a receiver CPU set, ./pelkin_sink is a launcher that pins itself
    and then execs the real receiver, so that the receiver runs no code of
    its own anywhere else. Otherwise it is a link to the real one.
    """

    def __init__(self, sink, receiver_cpus=None, prefix="pelkin-run-"):
        super().__init__(prefix)
        try:
            target = os.path.join(self.path, SINK_NAME)
            if receiver_cpus is None:
                os.symlink(sink, target)
            else:
                write_launcher(target, sink, receiver_cpus)
            os.mkfifo(os.path.join(self.path, FIFO_NAME))
        except BaseException:
            self.remove()
            raise


def taskset_program():
    found = shutil.which("taskset")
    if found is None:
        raise MeasureError("cannot pin the receiver: taskset not found "
                           "(on Debian it comes with util-linux)")
    return os.path.realpath(found)


def write_launcher(path, sink, cpus):
    # Every path is quoted: a folder name must never become shell code.
    script = (f"#!/bin/sh\nexec {shlex.quote(taskset_program())} -c "
              f"{format_cpus(cpus)} {shlex.quote(sink)} \"$@\"\n")
    with open(path, "w") as launcher:
        launcher.write(script)
    os.chmod(path, 0o755)


class Run:
    """One finished program run: its report, status and resource usage."""

    def __init__(self, command, status, stdout, stderr, rusage, wall, timed_out):
        self.command = command
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.rusage = rusage
        self.wall = wall
        self.timed_out = timed_out

    def require_finished(self):
        """MeasureError, with the program's standard error, where it timed out."""
        if self.timed_out:
            raise MeasureError(f"{self.command} timed out after {self.wall:.3g} s",
                               self.stderr)

    def require_success(self):
        """MeasureError where it timed out or failed."""
        self.require_finished()
        if self.status != 0:
            raise MeasureError(f"{self.command} failed with exit status {self.status}",
                               self.stderr)

    def no_report_line(self):
        """The MeasureError for a run whose standard output holds no report."""
        return MeasureError(f"{self.command} printed no report line "
                            f"(stdout was {self.stdout!r})", self.stderr)


def spawn(argv, cwd, cpus, stdout, stderr, environment=None):
    """Start argv in a session of its own, pinned to cpus before it runs,
    with this process's environment changed by `environment` (None: unset).

    A fork and exec of our own rather than subprocess, so that we can reap
    it with wait4 and get its resource usage together with that of the
    children it reaped.
    """
    ready_read, ready_write = os.pipe2(os.O_CLOEXEC)
    pid = os.fork()
    if pid == 0:  # the child: nothing here may return into the caller
        try:
            os.close(ready_read)
            os.setsid()
            if cpus is not None:
                os.sched_setaffinity(0, cpus)
            os.chdir(cwd)
            null = os.open(os.devnull, os.O_RDONLY)
            for fd, target in ((null, 0), (stdout, 1), (stderr, 2)):
                # A file that took the number of a stream closed in this
                # process is already there, but would close at the exec.
                if fd == target:
                    os.set_inheritable(fd, True)
                else:
                    os.dup2(fd, target)
            for signum in (signal.SIGPIPE, signal.SIGXFSZ, *STOP_SIGNALS):
                signal.signal(signum, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_SETMASK, [])
            if environment:
                changed = {**os.environ, **environment}  # None takes a name away
                os.execve(argv[0], argv, {k: v for k, v in changed.items() if v is not None})
            os.execv(argv[0], argv)
        except BaseException as error:
            message = getattr(error, "strerror", None) or str(error)
            try:
                os.write(ready_write, message.encode(errors="replace"))
            finally:
                os._exit(127)
    os.close(ready_write)
    chunks = []
    while True:
        chunk = os.read(ready_read, 4096)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(ready_read)
    if chunks:
        os.waitpid(pid, 0)
        raise MeasureError(f"cannot run {argv[0]}: {b''.join(chunks).decode()}")
    return pid


def wait_exited(pid, timeout):
    """Whether pid ended within timeout seconds. It is left unreaped, so
    that its number, which is also its process group's, stays taken."""
    try:
        pidfd = os.pidfd_open(pid)
    except (AttributeError, OSError):
        pidfd = None
    if pidfd is not None:
        try:
            poller = select.poll()
            poller.register(pidfd, select.POLLIN)
            deadline = time.monotonic() + timeout
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                if poller.poll(max(1, math.ceil(left * 1000))):
                    return True
        finally:
            os.close(pidfd)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT):
            return True
        time.sleep(0.002)
    return False


def live_processes(group=None, session=None):
    """The ids of the processes of a group or a session that still run.

    Killed members that were orphaned stay zombies until init reaps them,
    which can take a while; they hold no FIFO open any more, so they do
    not count.
    """
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        text = read_text(f"/proc/{entry}/stat")
        try:
            # After the parenthesised command: state, ppid, pgrp, session.
            state, _, pgrp, sid = text.rpartition(")")[2].split()[:4]
        except (AttributeError, ValueError):
            continue
        if state != "Z" and (int(pgrp) == group or int(sid) == session):
            found.append(int(entry))
    return found


def group_alive(pgid):
    """Whether any process of the group still runs."""
    try:
        os.killpg(pgid, 0)
    except ProcessLookupError:
        return False
    return bool(live_processes(group=pgid))


def end_session(sid, seconds=2):
    """Kill whatever still runs in the session, for at most `seconds`.

    Called while its leader is unreaped, so that the number is still its
    own. A program may start others in process groups of their own inside
    its session, as pelkin does its receiver, and a group kill of the
    program alone would leave those.
    """
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        members = live_processes(session=sid)
        if not members:
            return
        for pid in members:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.01)


class Started:
    """A program started by start_program, not yet waited for."""

    def __init__(self, argv, pid, start, out_path, err_path):
        self.command = " ".join([os.path.basename(argv[0]), *argv[1:]])
        self.pid = pid
        self.start = start
        self.out_path = out_path
        self.err_path = err_path
        self.reaped = False


def start_program(argv, cwd, cpus=None, environment=None):
    """Start argv in cwd, pinned to cpus if given; finish_program waits."""
    out_path = os.path.join(cwd, "stdout")
    err_path = os.path.join(cwd, "stderr")
    # Files rather than pipes: a child that outlives the program would
    # keep a pipe open and make us wait for it.
    with open(out_path, "w") as out, open(err_path, "w") as err:
        start = time.monotonic()
        pid = spawn(argv, cwd, cpus, out.fileno(), err.fileno(), environment)
    return Started(argv, pid, start, out_path, err_path)


def finish_program(started, deadline):
    """Wait for a started program until the monotonic deadline; a Run.

    Everything it started is killed and gone when this returns: it runs
    in a session of its own, and a receiver left blocked on the FIFO
    would otherwise linger and disturb the next run.
    """
    pid = started.pid
    exited = False  # till it is seen to end by itself
    try:
        exited = wait_exited(pid, max(0.0, deadline - time.monotonic()))
    finally:
        with signals_blocked():
            wall = time.monotonic() - started.start
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            if not exited:
                # A program that ended by itself has ended what it started.
                end_session(pid)
            _, status, rusage = os.wait4(pid, 0)
            started.reaped = True
            end = time.monotonic() + 2
            while group_alive(pid) and time.monotonic() < end:
                time.sleep(0.01)
    return Run(started.command, os.waitstatus_to_exitcode(status),
               read_text(started.out_path, ""), read_text(started.err_path, ""), rusage,
               wall, not exited)


def run_together(programs, timeout):
    """Runs that start together and end together: [(argv, cwd, cpus,
    environment)] started one right after the other, each waited for until
    `timeout` seconds after the first started; [Run] in the same order.
    Whatever happens, none of them is left running."""
    started = []
    # Stop signals wait until the cleanup below is sure to run.
    held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        try:
            for argv, cwd, cpus, environment in programs:
                started.append(start_program(argv, cwd, cpus, environment))
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        deadline = started[0].start + timeout
        return [finish_program(program, deadline) for program in started]
    finally:
        # Also what a stop signal met on its way into finish_program.
        for program in started:
            if not program.reaped:
                finish_program(program, 0)


def run_program(argv, cwd, timeout, cpus=None, environment=None):
    """Run argv in cwd, pinned to cpus if given, and return a Run; nothing
    it started is left running."""
    [run] = run_together([(argv, cwd, cpus, environment)], timeout)
    return run


def combined(runs):
    """Runs made together as one: their resource usage summed, their
    longest wall time, so that cpu_cost counts every pair of them."""
    fields = ("ru_utime", "ru_stime", "ru_nvcsw", "ru_nivcsw")
    usage = type("Usage", (), {name: sum(getattr(run.rusage, name) for run in runs)
                               for name in fields})()
    return Run(" & ".join(run.command for run in runs), 0, "", "", usage,
               max(run.wall for run in runs), False)


def parse_report(run, size):
    """The MiB/s of a report line 'size<TAB>MiB/s'; MeasureError otherwise."""
    run.require_success()
    fields = run.stdout.strip().split("\t")
    try:
        if len(fields) == 2 and int(fields[0]) == size:
            value = float(fields[1])
            # Any bytes moved make a rate above 0; no bytes, a rate of 0.
            if math.isfinite(value) and (value > 0 or (value == 0 and size == 0)):
                return value
    except ValueError:
        pass
    raise run.no_report_line()


def cpu_cost(run, mib_s, run_time_ms):
    """CPU seconds per GiB and context switches per MiB of one run.

    The bytes moved are the reported rate times the requested time: the
    run overshoots it by at most its last message and the receiver's exit.
    The usage is pelkin's together with its receiver's, which pelkin reaps.
    """
    mib = mib_s * run_time_ms / 1000
    usage = run.rusage

    def per(amount, unit_mib):
        return amount / (mib / unit_mib) if mib > 0 else None

    return {
        **cpu_usage(run),
        "user_s_per_gib": per(usage.ru_utime, 1024),
        "sys_s_per_gib": per(usage.ru_stime, 1024),
        "vcsw_per_mib": per(usage.ru_nvcsw, 1),
        "ivcsw_per_mib": per(usage.ru_nivcsw, 1),
    }


def cpu_usage(run):
    """The CPU seconds and context switches of a run, with those of the
    children it reaped."""
    usage = run.rusage
    return {"user_s": usage.ru_utime, "sys_s": usage.ru_stime,
            "voluntary_switches": usage.ru_nvcsw, "involuntary_switches": usage.ru_nivcsw}


def program_version(program, timeout):
    """The first line of `program --version`, or 'unknown' if it has none.

    Run as a measurement is, so that whatever the program starts is ended
    with it; one that takes longer than `timeout` seconds is a MeasureError.
    """
    with signals_blocked():  # a stop between its making and its keeping would leave it
        scratch = tempfile.TemporaryDirectory(prefix="pelkin-version-")
    with scratch as folder:
        try:
            run = run_program([program, "--version"], folder, timeout)
        except MeasureError:
            return "unknown"  # it cannot even be started
    run.require_finished()
    lines = run.stdout.splitlines()
    if run.status != 0 or not lines or not lines[0].strip():
        return "unknown"
    return lines[0].strip()
