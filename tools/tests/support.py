"""What the tests of the measuring tools share: the way to the package and
to pelkin-sweep, fake pelkin programs in a private folder, and readers of
what the sweep prints and saves.

pelkin-sweep run as SWEEP runs it is forked from the test's interpreter
(forking.py) rather than started again; the tests of its start (its --help,
its path, what each command imports) start it afresh.

Set PELKIN_BIN_DIR to the folder holding the built pelkin and pelkin_sink
to also run short sweeps with the real programs.
"""

import contextlib
import io
import json
import os
import pty
import shlex
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
SCRIPT = os.path.join(TOOLS, "pelkin-sweep")
TESTDATA = os.path.join(HERE, "testdata")
REAL_BIN_DIR = os.environ.get("PELKIN_BIN_DIR")
RUN_TIMEOUT = 60
# The outputs the tests hold to are colourless on a terminal too; the test
# of colour takes NO_COLOR away where it wants it.
os.environ["NO_COLOR"] = "1"
ALLOWED = sorted(os.sched_getaffinity(0))
# The tools need nothing beyond the standard library, so they start without
# the site packages: quicker, and nothing installed there can stand in for
# the package under test.
PYTHON = [sys.executable, "-S"]
SWEEP = [*PYTHON, SCRIPT]

# Keep the source tree clean, unless a cache elsewhere is asked for
# (PYTHONPYCACHEPREFIX, as the tests' own does).
if sys.pycache_prefix is None:
    sys.dont_write_bytecode = True
sys.path.insert(0, TOOLS)
from forking import ForkedSweep, forkable, wait_all  # noqa: E402  (first: before any test)
from pelkin_measure.core import cpus  # noqa: E402

# Every fake is a shell script, a few milliseconds a run: it logs each call
# (its arguments, working directory, pid, CPUs and the pid of any helper it
# starts) and insists on the directory pelkin needs. VERSION, if not empty,
# is what it answers to --version.
FAKE_PRELUDE = """\
#!/bin/sh
LOG={log}
VERSION={version}
MODE={mode}
if [ "$*" = --version ]; then
    [ -n "$VERSION" ] || {{ echo "usage: pelkin <message_size> <time to run>" >&2; exit 1; }}
    printf '%s\\n' "$VERSION"
    exit 0
fi
size=$1
log() {{
    while read -r key value; do
        [ "$key" = Cpus_allowed_list: ] && cpus=$value
    done < /proc/$$/status
    printf '{{"argv": ["%s", "%s"], "cwd": "%s", "pid": %s, "cpus": "%s", "helpers": [%s]}}\\n' \\
        "$1" "$2" "$PWD" $$ "$cpus" "$helper" >> "$LOG"
}}
# The number of calls logged, in $count: no fork, as $(calls) takes.
count_calls() {{
    count=0
    while read -r _; do count=$((count + 1)); done < "$LOG"
}}
calls() {{
    count_calls
    echo $count
}}
[ -p the_named_pipe ] && [ -x pelkin_sink ] || {{
    echo "fake: working directory not prepared" >&2
    exit 1
}}
"""

# Reports the call number as its throughput, so the statistics are known.
COUNTING_PELKIN = """\
log "$@"
count_calls
printf '%s\\t%s\\n' "$size" "$count"
"""

# Fails for 128-byte messages, in the way given by MODE.
FAILING_PELKIN = """\
log "$@"
if [ "$size" != 128 ]; then
    printf '%s\\t100.5\\n' "$size"
    exit 0
fi
case $MODE in
exit) echo "fake: cannot open the_named_pipe" >&2; exit 1 ;;
silent) ;;
garbage) echo "throughput: lots" ;;
"other size") printf '64\\t100.5\\n' ;;
negative) printf '128\\t-5.00\\n' ;;
zero) printf '128\\t0\\n' ;;
esac
"""

# Starts a helper (as pelkin starts its receiver), then never reports.
HANGING_PELKIN = """\
sleep 300 &
helper=$!
echo "fake: waiting for the receiver" >&2
log "$@"
exec sleep 300
"""

# Every other run is twice as fast: two clusters.
CLUSTERED_PELKIN = """\
log "$@"
count_calls
calls=$count
printf '%s\\t%s\\n' "$size" $((1000 * (1 + calls % 2) + calls))
"""


def run_tool(command, timeout=RUN_TIMEOUT, fresh=False, **options):
    """Run a command with a time bound: its status, stdout and stderr.

    pelkin-sweep started as SWEEP starts it is forked from this process
    instead (forking.py), unless fresh is asked for or the environment
    would start Python differently: the tests of its start start it afresh.
    """
    sweep = forked_sweep(command, fresh, options)
    if sweep:
        return ForkedSweep(sweep, timeout=timeout, **options).wait()
    options.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(command, text=True, capture_output=True, timeout=timeout,
                          **options)


def forked_sweep(command, fresh, options):
    """pelkin-sweep's arguments where command may be forked, else None."""
    if fresh or list(command[:len(SWEEP)]) != SWEEP or not set(options) <= {"cwd", "env"}:
        return None
    return list(command[len(SWEEP):]) if forkable(options.get("env")) else None


def run_on_terminal(command, timeout=RUN_TIMEOUT, fresh=False, **options):
    """Run a command with its standard output and error on terminals of
    their own (ptys): its status, stdout (with plain newlines) and stderr."""
    sweep = forked_sweep(command, fresh, options)
    if sweep:
        return ForkedSweep(sweep, timeout=timeout, terminal=True, **options).wait()
    out_master, out_slave = pty.openpty()
    err_master, err_slave = pty.openpty()
    try:
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out_slave,
                                stderr=err_slave, **options)
        os.close(out_slave)
        os.close(err_slave)
        out_slave = err_slave = None
        try:
            # What the tests print is far below a pty's buffer: read at the end.
            status = proc.wait(timeout=timeout)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        stdout = read_pty(out_master).replace("\r\n", "\n")
        stderr = read_pty(err_master).replace("\r\n", "\n")
    finally:
        for fd in (out_master, err_master, out_slave, err_slave):
            if fd is not None:
                os.close(fd)
    return subprocess.CompletedProcess(command, status, stdout, stderr)


def read_pty(fd):
    chunks = []
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO once the other side is closed and drained
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks).decode()


def process_exists(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except FileNotFoundError:
        return False


def load(path):
    with open(path) as f:
        return json.load(f)


def save(path, document):
    with open(path, "w") as f:
        json.dump(document, f)


def table_rows(stdout):
    """{(size, placement): row}, after checking that stdout is comments,
    header, rows."""
    from pelkin_measure.render import tsv  # here: a module of tests that need not load it
    lines = stdout.splitlines()
    comments = [line for line in lines if line.startswith("# ")]
    rest = lines[len(comments):]
    assert lines[:len(comments)] == comments, "comments must come first"
    assert rest and rest[0].split("\t") == list(tsv.HEADER), rest
    rows = {}
    for line in rest[1:]:
        fields = dict(zip(tsv.HEADER, line.split("\t")))
        assert len(fields) == len(tsv.HEADER), line
        rows[int(fields["size"]), fields["placement"]] = fields
    return comments, rows


def saved_sweep(label, cells, placement="same-llc"):
    """A small hand-written sweep file: {size: [MiB/s, ...]}."""
    runs = [{"size": size, "placement": placement, "round": index + 1, "warmup": False,
             "mib_s": value}
            for size, values in cells.items() for index, value in enumerate(values)]
    runs.append({"size": 64, "placement": placement, "round": 0, "warmup": True,
                 "mib_s": 1.0})
    return {"schema": "pelkin-sweep/1", "label": label, "runs": runs,
            "settings": {"repeat": 6, "time_ms": 250,
                         "placements": [{"name": placement}]},
            "context": {"hostname": "box", "default_pipe_capacity": 65536}}


class TemporaryFolder(unittest.TestCase):
    """A folder of the test's own, self.tmp, removed after it."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name

    def path(self, name):
        return os.path.join(self.tmp, name)


class FakeSweep(TemporaryFolder):
    """A temporary folder with a fake pelkin, pelkin_sink and a user dir."""

    def setUp(self):
        super().setUp()
        self.bin = os.path.join(self.tmp, "bin")
        self.user_dir = os.path.join(self.tmp, "user")
        self.log = os.path.join(self.tmp, "calls.log")
        os.mkdir(self.bin)
        os.mkdir(self.user_dir)
        self.write_program("pelkin_sink", "#!/bin/sh\n")
        self.addCleanup(self.kill_logged_processes)

    def write_program(self, name, text, folder=None):
        """An executable script `name` in folder (by default the fake bin)."""
        path = os.path.join(folder or self.bin, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
        return path

    def fake_pelkin(self, body, version="", mode=""):
        prelude = FAKE_PRELUDE.format(log=shlex.quote(self.log), version=shlex.quote(version),
                                      mode=shlex.quote(mode))
        return self.write_program("pelkin", prelude + body)

    def forget_calls(self):
        self.kill_logged_processes()
        if os.path.exists(self.log):
            os.remove(self.log)

    def calls(self):
        """The logged calls, each with its CPUs as a sorted list."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            calls = [json.loads(line) for line in f]
        for call in calls:
            call["cpus"] = sorted(cpus.parse_cpus(call["cpus"]))
        return calls

    def logged_pids(self):
        pids = []
        for call in self.calls():
            pids.append(call["pid"])
            pids.extend(call.get("helpers", []))
        return pids

    def kill_logged_processes(self):
        for pid in self.logged_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def command(self, *args):
        return [*SWEEP, "--pelkin", os.path.join(self.bin, "pelkin"), *args]

    def run_sweep(self, *args, env=None):
        return run_tool(self.command(*args), cwd=self.user_dir, env=env)

    def start_sweep(self, *args):
        """run_sweep's, started and not waited for: a ForkedSweep."""
        return ForkedSweep(["--pelkin", os.path.join(self.bin, "pelkin"), *args],
                           cwd=self.user_dir)

    def sweep_in_process(self, *args):
        """run_sweep's result, from a sweep run in this process."""
        return run_in_process(["--pelkin", os.path.join(self.bin, "pelkin"), *args],
                              cwd=self.user_dir)

    def assert_cleaned_up(self):
        """No private directory left, nothing in the user's, no process."""
        self.assertEqual(os.listdir(self.user_dir), [])
        workdirs = {call["cwd"] for call in self.calls()}
        self.assertTrue(workdirs, "the fake pelkin never ran")
        for workdir in workdirs:
            self.assertFalse(os.path.exists(workdir), workdir)
        for pid in self.logged_pids():
            self.assertFalse(process_exists(pid), f"process {pid} left running")


def run_in_process(argv, cwd=None, home=None):
    """pelkin-sweep's main in this process, in cwd: its status, stdout and
    stderr. The same code as the script's, without the cost of starting
    Python again (home: the folder the script would run from); for what needs no signal, terminal or environment of its
    own. The signal handlers a sweep sets are put back afterwards.
    """
    from pelkin_measure.cli import main
    out, err = io.StringIO(), io.StringIO()
    handlers = {signum: signal.getsignal(signum)
                for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)}
    before = os.getcwd()
    try:
        os.chdir(cwd or before)
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                status = main.main(argv, **({"home": home} if home else {}))
            except SystemExit as exit:
                status = exit.code
    finally:
        os.chdir(before)
        for signum, handler in handlers.items():
            signal.signal(signum, handler)
    return subprocess.CompletedProcess(argv, status, out.getvalue(), err.getvalue())


def run_forked(cases, cwd=None, timeout=RUN_TIMEOUT, together=False, python=None):
    """`pelkin-sweep ARGV` for each (stdout, ARGV) of cases, in order, each
    forked from this process (forking.py) and bounded by timeout: their
    status, stdout and stderr. stdout None is read back, a path is written
    to ("/dev/full"), "closed" starts without descriptor 1. together: all
    of them started before any is waited for. python, if given, must be
    this interpreter (the one whose packages the commands need)."""
    if python is not None and python[0] != sys.executable:
        raise ValueError(f"run_forked forks this interpreter, not {python[0]}")
    runs = (ForkedSweep(argv, cwd=cwd, stdout=stdout, timeout=timeout) for stdout, argv in cases)
    if together:
        return wait_all(list(runs))
    return [run.wait() for run in runs]


class SavedSweeps(FakeSweep):
    """Two saved sweeps, a.json and b.json. 64: B clearly faster; 4K: the
    same within noise; 1M only in A, 16K only in B."""

    def setUp(self):
        super().setUp()
        a = saved_sweep("before", {64: [50, 51, 52, 53, 54, 55],
                                   4096: [1000, 1010, 990, 1005, 995, 1002],
                                   1048576: [900, 910, 905, 920, 915, 930]})
        b = saved_sweep("after", {64: [60, 61, 62, 63, 64, 65],
                                  4096: [1001, 1011, 991, 1004, 996, 1003],
                                  16384: [1500, 1510, 1520, 1530, 1540, 1550]})
        self.a, self.b = self.path("a.json"), self.path("b.json")
        save(self.a, a)
        save(self.b, b)
