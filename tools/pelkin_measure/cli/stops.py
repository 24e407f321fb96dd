"""SIGINT, SIGTERM and SIGHUP for every command: each ends it through an
exception (KeyboardInterrupt, Stopped), so that what it made is removed on
the way out and it ends with 128 + the signal number.

A sweep that was stopped, or that has measured everything, still has its
files to write: from then on, until hold_stops() is released, a first stop
signal is only noted, and a second one ends it at once (as a user who
insists means).

A terminal's Ctrl-C (or hangup) reaches the whole job, so the reader that
standard error is piped to (`2>&1 | tee log`) may end with it: from the first
stop signal on, what standard error cannot take any more is dropped, and the
files are written all the same.
"""

import signal
import sys

from ..core.failure import PROG
from ..core.outputs import Losable
from ..core.signals import STOP_SIGNALS


class Stopped(BaseException):
    """SIGTERM or SIGHUP, raised like KeyboardInterrupt so cleanup runs."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class State:
    holding = False        # stop signals are noted, not raised
    hold_after_stop = False
    noted = None           # the signal noted while holding


def raise_stopped(signum, frame=None):
    if not isinstance(sys.stderr, Losable):
        sys.stderr = Losable(sys.stderr)
    if State.holding and State.noted is None:
        State.noted = signum
        return
    if State.hold_after_stop:
        State.holding = True
    if signum == signal.SIGINT:
        raise KeyboardInterrupt
    raise Stopped(signum)


def handle_stop_signals():
    """raise_stopped for each stop signal that is not ignored: one ignored
    when the command started (nohup, a shell's background job) stays so."""
    State.holding = State.hold_after_stop = False
    State.noted = None
    if isinstance(sys.stderr, Losable):
        sys.stderr = sys.stderr.stream
    for signum in STOP_SIGNALS:
        current = signal.getsignal(signum)
        if current is not signal.SIG_IGN:
            signal.signal(signum, raise_stopped)


def hold_after_stop():
    """From the first stop signal on, hold the later ones (see hold_stops)."""
    State.hold_after_stop = True


def hold_stops():
    """Hold stop signals from now on: the first is noted, a second raises."""
    State.holding = True


def release_stops():
    """Stop signals raise again; the one noted meanwhile, or None."""
    noted = State.noted
    State.holding = State.hold_after_stop = False
    State.noted = None
    return noted


def stopped_status(signum):
    """128 + the signal, saying so for Ctrl-C as the sweep's measuring does."""
    if signum == signal.SIGINT:
        print(f"{PROG}: interrupted", file=sys.stderr)
    return 128 + signum
