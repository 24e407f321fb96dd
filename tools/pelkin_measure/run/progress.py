"""The sweep's progress line: what runs now, the time gone and the time left."""

import sys
import time


def format_duration(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60}:{seconds % 60:02d}"


class Progress:
    """A single self-overwriting status line on stderr, if it is a terminal
    and --quiet was not given."""

    def __init__(self, total_runs, run_seconds, quiet=False):
        self.enabled = sys.stderr.isatty() and not quiet
        self.total = total_runs
        self.run_seconds = run_seconds
        self.done = 0
        self.start = time.monotonic()

    def show(self, what):
        if not self.enabled:
            return
        elapsed = time.monotonic() - self.start
        per_run = elapsed / self.done if self.done else self.run_seconds
        left = per_run * (self.total - self.done)
        sys.stderr.write(f"\r\033[K {what}  elapsed {format_duration(elapsed)}  "
                         f"left ~{format_duration(left)}")
        sys.stderr.flush()

    def step(self):
        self.done += 1

    def clear(self):
        if self.enabled:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
