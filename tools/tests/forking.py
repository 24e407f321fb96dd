"""pelkin-sweep run in a child forked from the test's own interpreter,
which has loaded the package already: a fork costs a millisecond or two
where a fresh start costs Python's and the package's loading, some 100 ms.

The child is set up as a fresh start of the script would be: its standard
streams (pipes, ptys, a file or none), working directory, environment,
arguments, signal dispositions and path, and its exit (the status of a
SystemExit, a traceback, 120 where standard output cannot be flushed at the
end). What it cannot give is the start itself, which the tests of the
script's start keep testing with fresh processes.

Between the test and the command stands a keeper, a child that is the
subreaper of everything the command starts: whatever outlives the command
is found there, said (a test fails on it) and killed, so that nothing a
test starts is left running, nor holds its output open.
"""

import io
import json
import os
import pty
import runpy
import select
import signal
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(HERE), "pelkin-sweep")
PR_SET_CHILD_SUBREAPER = 36
# What a grandchild being killed as the command ends may take to go.
GRACE = 0.05

# A fresh interpreter's signal dispositions: those of this one before any
# test has run (support imports this module first).
FRESH_SIGNALS = {signum: signal.getsignal(signum) for signum in signal.valid_signals()
                 if signum not in (signal.SIGKILL, signal.SIGSTOP)
                 and signal.getsignal(signum) is not None}
# The script looks in its own folder first, then where this interpreter
# looks for its own modules (not in the tests' folder or the one it started in).
FRESH_PATH = [os.path.dirname(SCRIPT),
              *(entry for entry in sys.path
                if entry not in ("", HERE, os.path.dirname(HERE), os.getcwd()))]
# Where these differ the interpreter would start differently: such a run is
# started afresh instead.
STARTUP_VARIABLES = ("LANG", "LANGUAGE", "LC_", "PYTHON")
# This process's ends of the runs under way, which no later child may hold
# (a standard input held open elsewhere never ends).
_our_ends = set()
_libc = None  # the C library, for prctl


def forkable(env):
    """Whether a command with this environment (None: ours) can be forked."""
    if env is None:
        return True
    names = set(env) | set(os.environ)
    return all(env.get(name) == os.environ.get(name) for name in names
               if name.startswith(STARTUP_VARIABLES))


class ForkedSweep:
    """`pelkin-sweep ARGV`, started at once; wait() gives what
    subprocess.run would: its status, stdout and stderr.

    stdin: text given on its standard input (None: /dev/null). stdout:
    None to read it back, a path to write it to, "closed" to start without
    descriptor 1, "live" for a pipe the test reads and closes itself as
    `stdout` (a text stream; wait() then gives no stdout). terminal: stdout and stderr, or those of the descriptors
    given ((1,): stdout alone), on ptys of their own, read back with plain
    newlines. timeout: seconds before it is killed, and wait() raises
    subprocess.TimeoutExpired.
    """

    def __init__(self, argv, cwd=None, env=None, stdin=None, stdout=None, terminal=False,
                 timeout=60):
        import ctypes  # here, once, rather than in each keeper or where nothing is forked
        global _libc
        _libc = _libc or ctypes.CDLL(None, use_errno=True)
        self.argv = list(argv)
        self.timeout = timeout
        self.terminal = (1, 2) if terminal is True else tuple(terminal or ())
        ours, theirs = {}, {}  # this end and the command's, by stream
        if stdin is None:
            theirs[0] = os.open(os.devnull, os.O_RDONLY | os.O_CLOEXEC)
        else:
            theirs[0], ours[0] = os.pipe2(os.O_CLOEXEC)
        self.input = (stdin or "").encode()
        live = None  # the read end of a live standard output
        for fd in (1, 2):
            if fd == 1 and stdout == "closed":
                continue
            if fd == 1 and stdout == "live":
                live, theirs[1] = os.pipe2(os.O_CLOEXEC)
            elif fd == 1 and stdout is not None:
                theirs[1] = os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o644)
            elif fd in self.terminal:
                ours[fd], theirs[fd] = pty.openpty()
            else:
                ours[fd], theirs[fd] = os.pipe2(os.O_CLOEXEC)
        report, said = os.pipe2(os.O_CLOEXEC)
        for stream in (sys.stdout, sys.stderr):
            if stream is not None:
                stream.flush()  # else a child could write it again
        self.keeper = os.fork()
        if self.keeper == 0:
            code = 70
            try:
                # No keeper may hold a read end: the command would
                # never see its reader go.
                for fd in (report, *ours.values(), *_our_ends,
                           *(() if live is None else (live,))):
                    os.close(fd)
                code = keep(self.argv, cwd, env, theirs, said, timeout)
            except BaseException:
                traceback.print_exc()
            finally:
                os._exit(code)
        os.close(said)
        for fd in theirs.values():
            os.close(fd)
        self.ours = ours
        self.report = report
        _our_ends.update((report, *ours.values()))
        self.stdout = None if live is None else LiveOutput(live)
        self.outputs = {fd: [] for fd in ours if fd != 0}
        self.said = []
        line = self.read_report_line()
        self.pid = int(line) if line else None

    def read_report_line(self):
        """The keeper's first line: the command's pid."""
        while b"\n" not in b"".join(self.said):
            chunk = os.read(self.report, 4096)
            if not chunk:
                break
            self.said.append(chunk)
        first, _, rest = b"".join(self.said).partition(b"\n")
        self.said = [rest]
        return first.decode()

    def send_signal(self, signum):
        if self.report is not None:  # else it has been waited for
            os.kill(self.pid, signum)

    def stderr_line(self, timeout):
        """The first line it writes to stderr, as soon as it is written; None
        where none came within timeout seconds. wait() still has it."""
        deadline = time.monotonic() + timeout
        while 2 in self.ours and b"\n" not in b"".join(self.outputs[2]):
            fd = self.ours[2]
            if not select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
                return None
            self.serve(fd)
        line = b"".join(self.outputs[2]).partition(b"\n")
        return (line[0] + line[1]).decode(errors="replace") if line[1] else None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        """Killed, if not waited for yet: nothing left running."""
        if self.report is not None:
            self.send_signal(signal.SIGKILL)
            try:
                self.wait()
            except (AssertionError, subprocess.TimeoutExpired):
                pass

    def fds(self):
        """What is still to be read or written, by descriptor."""
        return [self.report, *self.ours.values()]

    def serve(self, fd):
        """Read or write what is ready on fd; False once it is done."""
        if fd == self.ours.get(0):
            written = os.write(fd, self.input[:65536]) if self.input else 0
            self.input = self.input[written:]
            if self.input:
                return True
        else:
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # EIO: the ends of a pty are all closed
                chunk = b""
            if chunk:
                if fd == self.report:
                    self.said.append(chunk)
                else:
                    self.outputs[next(n for n, ours in self.ours.items() if ours == fd)].append(chunk)
                return True
        os.close(fd)
        _our_ends.discard(fd)
        if fd == self.report:
            self.report = None
        else:
            self.ours = {n: ours for n, ours in self.ours.items() if ours != fd}
        return False

    def wait(self):
        return wait_all([self])[0]

    def result(self):
        _, status = os.waitpid(self.keeper, 0)
        if status != 0:
            raise AssertionError(f"the keeper of pelkin-sweep {self.argv} failed ({status})")
        report = json.loads(b"".join(self.said))
        texts = []
        for fd in (1, 2):
            text = b"".join(self.outputs.get(fd, [])).decode(errors="replace")
            texts.append(text.replace("\r\n", "\n") if fd in self.terminal else text)
        if report["timed_out"]:
            raise subprocess.TimeoutExpired(self.argv, self.timeout, *texts)
        if report["left"]:
            raise AssertionError(f"pelkin-sweep {self.argv} left running: {report['left']}")
        return subprocess.CompletedProcess(self.argv, report["status"], *texts)


class LiveOutput(io.TextIOWrapper):
    """A command's standard output as the test reads it, until it closes
    it: while open, every later keeper closes its copy."""

    def __init__(self, fd):
        _our_ends.add(fd)
        self.fd = fd
        super().__init__(io.FileIO(fd, "rb"), newline="\n")

    def close(self):
        _our_ends.discard(self.fd)
        super().close()


def wait_all(runs):
    """The results of forked runs, in order; their outputs are read as
    they come, so that none waits on a full pipe while another is waited for."""
    serving = {fd: run for run in runs for fd in run.fds()}
    writing = {fd for run in runs for n, fd in run.ours.items() if n == 0}
    # Each keeper ends its command by its timeout; this bounds the keepers.
    deadline = time.monotonic() + max(run.timeout for run in runs) + 10
    while serving:
        left = deadline - time.monotonic()
        readable, writable, _ = select.select([fd for fd in serving if fd not in writing],
                                              [fd for fd in serving if fd in writing], [],
                                              max(0, left))
        if not readable and not writable:
            for run in runs:
                os.kill(run.keeper, signal.SIGKILL)
            raise AssertionError(f"the keepers of {[run.argv for run in runs]} hung")
        for fd in readable + writable:
            if not serving[fd].serve(fd):
                del serving[fd]
    return [run.result() for run in runs]


def keep(argv, cwd, env, theirs, said, timeout):
    """The keeper: start the command, wait for it within timeout, end
    whatever it left, and say how it went on `said`."""
    if _libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(sys.modules["ctypes"].get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
    pid = os.fork()
    if pid == 0:
        code = 70
        try:
            os.close(said)
            code = become_the_command(argv, cwd, env, theirs)
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(code)
    for fd in theirs.values():
        os.close(fd)
    os.write(said, f"{pid}\n".encode())
    deadline = time.monotonic() + timeout
    command = os.pidfd_open(pid)
    timed_out = False
    while not select.select([command], [], [], 0.02)[0]:
        reap_others(pid)
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            timed_out = True
            break
    _, status = os.waitpid(pid, 0)
    os.close(command)
    left = end_descendants()
    os.write(said, json.dumps({"status": os.waitstatus_to_exitcode(status),
                               "timed_out": timed_out, "left": left}).encode())
    return 0


def reap_others(command):
    """Reap the orphans that came to the keeper and ended, as init would."""
    while True:
        try:
            found = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        except ChildProcessError:
            return
        if found is None or found.si_pid == command:
            return
        os.waitpid(found.si_pid, 0)


def end_descendants():
    """Kill what the command left running, after a short grace for what
    it was ending; [(pid, command line)] of what still ran after it."""
    left = []
    grace_ends = time.monotonic() + GRACE
    while True:
        reap_others(None)
        running = [pid for pid in children() if state(pid) not in ("Z", None)]
        if not running:
            if not children():
                return left
            time.sleep(0.002)
            continue
        if time.monotonic() < grace_ends:
            time.sleep(0.005)
            continue
        for pid in running:
            if pid not in (known for known, _ in left):
                left.append((pid, command_line(pid)))
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.002)


def children():
    me = os.getpid()
    with open(f"/proc/{me}/task/{me}/children") as f:
        return [int(pid) for pid in f.read().split()]


def state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def become_the_command(argv, cwd, env, theirs):
    """In the command's child: set up as a fresh start, run the script;
    the status to exit with."""
    for target in (0, 1, 2):
        if target in theirs:
            os.dup2(theirs[target], target)
        else:
            os.close(target)
    for fd in theirs.values():
        if fd > 2:
            os.close(fd)
    signal.alarm(0)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    for signum, disposition in FRESH_SIGNALS.items():
        if signal.getsignal(signum) is not disposition:
            signal.signal(signum, disposition)
    if cwd is not None:
        os.chdir(cwd)
    if env is not None:
        os.environ.clear()
        os.environ.update(env)
    sys.path[:] = FRESH_PATH
    sys.argv = [SCRIPT, *argv]
    sys.stdin = sys.__stdin__ = standard_stream(0, "r", sys.__stdin__)
    sys.stdout = sys.__stdout__ = standard_stream(1, "w", sys.__stdout__)
    sys.stderr = sys.__stderr__ = standard_stream(2, "w", sys.__stderr__)
    import atexit
    atexit._clear()  # this interpreter's, not the command's
    status = run_script()
    atexit._run_exitfuncs()
    # At its end Python flushes standard output and exits with 120 where
    # it cannot; standard error's failure is ignored.
    try:
        if sys.stdout is not None:
            sys.stdout.flush()
    except Exception as error:
        status = 120
        print(f"Exception ignored in: {sys.stdout!r}\n{type(error).__name__}: {error}",
              file=sys.stderr)
    try:
        if sys.stderr is not None:
            sys.stderr.flush()
    except Exception:
        pass
    return status


def run_script():
    """The script as `python3 -S SCRIPT` runs it: its exit status."""
    try:
        runpy.run_path(SCRIPT, run_name="__main__")
    except SystemExit as exit:
        if exit.code is None:
            return 0
        if isinstance(exit.code, int):
            return exit.code & 0xFF
        print(exit.code, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        traceback.print_exc()
        sys.stderr.flush()
        # As Python does: ends by the signal, so that the caller sees it.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        return 130
    except BaseException:
        sys.excepthook(*sys.exc_info())
        return 1
    return 0


def standard_stream(fd, mode, like):
    """sys.stdin, stdout or stderr on fd as Python makes them at its start
    (None where fd is not open): the encoding and errors of this
    interpreter's, stdout line-buffered on a terminal, stderr always."""
    try:
        os.fstat(fd)
    except OSError:
        return None
    raw = io.FileIO(fd, mode + "b", closefd=False)
    raw.name = f"<{('stdin', 'stdout', 'stderr')[fd]}>"
    buffered = io.BufferedReader(raw) if mode == "r" else io.BufferedWriter(raw)
    encoding = getattr(like, "encoding", None) or "utf-8"
    errors = "backslashreplace" if fd == 2 else getattr(like, "errors", None) or "strict"
    text = io.TextIOWrapper(buffered, encoding, errors, newline="\n",
                            line_buffering=fd == 2 or (fd == 1 and raw.isatty()))
    text.mode = mode
    return text
