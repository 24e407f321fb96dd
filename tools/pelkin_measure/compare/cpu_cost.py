"""Where a change between two separate sweeps went: into the kernel's time
per GiB, or into pelkin's own (user) time per GiB.

Without a reference run beside pelkin, the CPU time each run spent is what
is left to judge the machine by. pelkin's own work, the fill and the scan
of every message, is user time; the pipe's copies and wake-ups are kernel
time. A host in a slow state makes the kernel's side dearer (2-2.5x its
time per GiB) while pelkin's user time per GiB moves far less; a change of
pelkin's work moves its user time per GiB. A kernel of another version
moves the kernel's side too, so the two cannot be told apart here."""

import statistics
from typing import NamedTuple, Optional

from ..core.sizes import human_size


# The kernel's time per GiB must move by more than this, in the direction
# of the change, before the change is put down to it: A/A pairs of sweeps
# in one host state differ by up to 10% in single cells but none of those
# differences is significant.
KERNEL_MOVE = 0.05


# ... and carry at least this share of the CPU time per GiB that moved with
# the change. In A/A pairs across host states the kernel carried 0.73-1.0
# of it in every cell with a significant change; where pelkin did four
# times its fill and scan, the kernel carried 0.64 at 64 B (more wake-ups)
# and under 0.2 elsewhere.
KERNEL_SHARE = 2 / 3


# The user/kernel split of a run is sampled at timer ticks: in runs of
# 150 ms at 64 KiB and above, where user time is under a tenth of the CPU
# time, medians of six runs of one build differ by up to half of it. A
# move of user time below this share of the cell's CPU time per GiB is
# taken as no move.
USER_RESOLUTION = 0.10


class CpuCost(NamedTuple):
    """One run's figure with its CPU time per GiB moved."""
    figure: float
    user: float
    kernel: float


def run_costs(run, figure):
    """A CpuCost of a saved run, or None where it lacks either time."""
    user, kernel = run.costs["user_s_per_gib"], run.costs["sys_s_per_gib"]
    if user is None or kernel is None:
        return None
    return CpuCost(figure, float(user), float(kernel))


class KernelMove(NamedTuple):
    """How the CPU time per GiB of a cell moved from A to B, in percent of
    A's, and whether the kernel's side alone carried the change."""
    user_change_pct: float
    kernel_change_pct: float
    # Of the CPU time per GiB that moved with the change, the kernel's part.
    kernel_share: float
    kernel_only: bool


def kernel_move(costs, base, slower) -> Optional[KernelMove]:
    """How the tested runs' CPU time per GiB moved from base to costs, for
    a change that made B slower (True) or faster (False); None where a run
    lacks its times.

    kernel_only: the kernel's time per GiB moved with the change by more
    than KERNEL_MOVE and carried KERNEL_SHARE of what moved with it, while
    pelkin's user time per GiB moved with it no more, relative to itself,
    than the kernel's did (or by less than USER_RESOLUTION of the cell's CPU
    time). User time that moved against the change (a faster B with more
    user time per GiB) cannot have made it."""
    if not costs or not base or None in costs or None in base:
        return None
    user_a = statistics.median(cost.user for cost in base)
    user_b = statistics.median(cost.user for cost in costs)
    kernel_a = statistics.median(cost.kernel for cost in base)
    kernel_b = statistics.median(cost.kernel for cost in costs)
    if user_a <= 0 or kernel_a <= 0:
        return None
    sign = 1 if slower else -1
    kernel_with = sign * (kernel_b - kernel_a)
    user_with = max(0.0, sign * (user_b - user_a))
    share = kernel_with / (kernel_with + user_with) if kernel_with > 0 else 0.0
    kernel_only = (
        kernel_with > KERNEL_MOVE * kernel_a
        and share >= KERNEL_SHARE
        and (user_with / user_a <= kernel_with / kernel_a
             or user_with < USER_RESOLUTION * (user_a + kernel_a)))
    return KernelMove(100 * (user_b / user_a - 1), 100 * (kernel_b / kernel_a - 1), share,
                      kernel_only)


def kernel_notes(result, names):
    """A line for every file whose significant changes from A were all in
    the kernel's time per GiB in some cells, saying what that means."""
    notes = []
    for index, name in enumerate(names[1:]):
        moved = [(row, row.changes[index]) for row in result.rows
                 if row.changes[index] and row.changes[index].cpu
                 and row.changes[index].cpu.kernel_only and row.changes[index].significant]
        if not moved:
            continue
        cells = ", ".join(human_size(row.size) for row, _ in moved)
        kernel = spread_text([change.cpu.kernel_change_pct for _, change in moved])
        user = spread_text([change.cpu.user_change_pct for _, change in moved])
        share = spread_text([100 * change.cpu.kernel_share for _, change in moved], "")
        ruling = ("compared as asked (--ignore-state)" if result.ignore_state
                  else "not comparable")
        notes.append(
            f"A and {name} differ in the kernel's side, not in pelkin's work: in "
            f"{len(moved)} cell{'s' if len(moved) > 1 else ''} ({cells}) the throughput "
            f"changed significantly while the kernel's time per GiB moved {kernel}, "
            f"{share}% of the CPU time per GiB that moved with it (pelkin's own, user, "
            f"time per GiB: {user}): the machine's state, or the kernel, "
            f"differed between the two sweeps, so the change is not pelkin's ({ruling}). "
            "To compare two builds, run both in one sweep (--pelkin LABEL=PATH twice), "
            "or sweep with the reference (--reference)")
    return notes


def split_note(result, names):
    """The line that says whose kernel sampled the user/system split, or []."""
    sampled = [name for name, flag in zip(names, result.split_sampled or ()) if flag]
    if not sampled:
        return []
    return [f"the kernel of {', '.join(sampled)} samples the split between user and kernel "
            "time at its timer tick, so user/GiB and kernel/GiB move by chance there (a run "
            "may read no user time at all); CPU/GiB, their sum, is exact"]


def spread_text(values, sign="+"):
    """'+12%', or '+12% to +40%' (sign "": '12 to 40')."""
    unit = "%" if sign else ""
    low, high = f"{min(values):{sign}.0f}{unit}", f"{max(values):{sign}.0f}{unit}"
    return low if low == high else f"{low} to {high}"
