"""The stop signals, and holding them off while a child or a file is made
and kept."""

import signal


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class signals_blocked:
    """Hold off Ctrl-C and friends while cleaning up after a run."""

    def __enter__(self):
        self.old = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)

    def __exit__(self, *exc):
        signal.pthread_sigmask(signal.SIG_SETMASK, self.old)
