"""A PostgreSQL server of a test's own: made with initdb in a temporary
folder, listening on a socket in that folder only (no TCP), run as a user
other than root (PostgreSQL refuses root), and ended with the test, so
that the system's own cluster is never met and nothing outlives the run.

The server is the test's own child (setpriv execs it in place), and
setpriv gives it a parent-death signal, so that a test killed outright
still takes its server down. Debian's psycopg imports into Debian's
/usr/bin/python3 only: psycopg_python() finds the interpreter that has it.
"""

import functools
import glob
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEBIAN_PYTHON = "/usr/bin/python3"
START_SECONDS = 30
STOP_SECONDS = 15
MISSING = ("{what} is missing (Debian: apt-get install postgresql python3-psycopg; "
           "./do test installs both)")


def has_psycopg(python):
    try:
        return subprocess.run([python, "-c", "import psycopg"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


@functools.lru_cache(maxsize=None)
def psycopg_python():
    """An interpreter that imports psycopg, this one first; None if none.
    Asked once a process: each interpreter asked costs a Python start."""
    if importlib.util.find_spec("psycopg") is not None:
        return sys.executable
    for python in dict.fromkeys((sys.executable, DEBIAN_PYTHON)):
        if os.path.exists(python) and has_psycopg(python):
            return python
    return None


def server_bin():
    """The newest installed PostgreSQL's bin folder, or None."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                   key=lambda path: int(path.split("/")[-3]) if path.split("/")[-3].isdigit()
                   else 0)
    return os.path.dirname(found[-1]) if found else None


def what_is_missing():
    """Why a server cannot be run here, or None."""
    if server_bin() is None:
        return MISSING.format(what="PostgreSQL's initdb")
    if not shutil.which("setpriv"):
        return "setpriv (util-linux) is missing"
    if psycopg_python() is None:
        return MISSING.format(what="psycopg 3")
    return None


class Server:
    """One server; url(name) names a database of it."""

    USER = "pelkin"

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="pelkin-pg-")
        self.process = None
        self.log = os.path.join(self.folder, "server.log")
        self.socket = os.path.join(self.folder, "socket")
        self.data = os.path.join(self.folder, "data")
        # As root, the server runs as nobody, who must own its folder (made
        # here, by this process).
        self.as_user = ["--reuid=nobody", "--regid=nogroup", "--clear-groups"] \
            if os.geteuid() == 0 else []
        if self.as_user:
            os.chown(self.folder, *self.ids())
        try:
            self.start()
        except BaseException:
            self.stop()
            raise

    @staticmethod
    def ids():
        import grp
        import pwd
        return pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid

    def run_as(self, *command):
        return ["setpriv", *self.as_user, *command]

    def start(self):
        programs = server_bin()
        made = subprocess.run(self.run_as(
            os.path.join(programs, "initdb"), "-D", self.data, "-U", self.USER, "-A", "trust",
            "-E", "UTF8", "--locale=C", "--no-sync"), stdin=subprocess.DEVNULL,
            capture_output=True, text=True, timeout=120)
        if made.returncode != 0:
            raise RuntimeError(f"initdb failed: {made.stderr}")
        subprocess.run(self.run_as("mkdir", self.socket), check=True, timeout=10)
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(self.run_as(
                "--pdeathsig", "TERM", os.path.join(programs, "postgres"), "-D", self.data,
                "-k", self.socket, "-c", "listen_addresses=", "-F",
                "-c", "shared_buffers=32MB", "-c", "max_connections=40",
                "-c", "full_page_writes=off", "-c", "synchronous_commit=off"),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + START_SECONDS
        ready = os.path.join(programs, "pg_isready")
        while subprocess.run([ready, "-q", "-h", self.socket, "-U", self.USER, "-d", "postgres"],
                             stdin=subprocess.DEVNULL, timeout=10).returncode != 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                with open(self.log) as log:
                    raise RuntimeError(f"the server did not start: {log.read()}")
            time.sleep(0.05)

    def url(self, database="postgres"):
        return f"postgresql://{self.USER}@/{database}?host={self.socket}"

    def create_database(self, name):
        # A copy of the template's files rather than of its pages through
        # the WAL (15 and later): half the server's work for each database.
        major = os.path.basename(os.path.dirname(server_bin()))
        strategy = " STRATEGY FILE_COPY" if major.isdigit() and int(major) >= 15 else ""
        self.execute("postgres", f"CREATE DATABASE {name}{strategy}")
        return self.url(name)

    def execute(self, database, command):
        import psycopg
        with psycopg.connect(self.url(database), autocommit=True) as connection:
            connection.execute(command)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            # SIGINT: the fast shutdown, which ends the backends too.
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
