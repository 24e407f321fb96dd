"""Running pelkin-transport, found beside each pelkin, in place of pelkin
for a cell of another transport."""

from ..model.transports import REFUSED_STATUS, TRANSPORT_NAME
from .programs import locate_beside


def locate_transport(pelkin):
    """pelkin-transport beside pelkin."""
    return locate_beside(pelkin, TRANSPORT_NAME, "--transport")


def transport_command(program, transport, placement, size, time_ms):
    """(argv, CPUs to start it on): pelkin-transport pins both ends itself
    where each has one CPU (C where they share it); otherwise it starts on
    the sender's CPUs, and its receiver, forked, inherits them."""
    ends = placement.one_cpu_each()
    if ends:
        first, second = ends
        cpus = str(first) if first == second else f"{first}:{second}"
        return [program, "--cpus", cpus, transport, str(size), str(time_ms)], None
    return [program, transport, str(size), str(time_ms)], placement.sender


def refusal(runs):
    """Why the system refused the size of any of these runs: the first line
    its program wrote on standard error; None where none was refused."""
    for run in runs:
        if not run.timed_out and run.status == REFUSED_STATUS:
            lines = run.stderr.strip().splitlines()
            return lines[0] if lines else f"exit status {REFUSED_STATUS}"
    return None

