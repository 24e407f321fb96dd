"""What differed between the machines of saved sweeps, key by key of their
fingerprints, and the rule that files of two machines (by the `machine`
digest) compare only when asked to."""

import json

from ..core.failure import MeasureError
from ..machine.fingerprint import flatten
from .files import letters
from .result import Difference, Machines


# Not compared key by key: the digest and what it is made of say whether
# the machine differs, and what a sweep observed differs every time.
NOT_COMPARED = ("schema", "identity", "machine", "observed")


class DifferentMachines(MeasureError):
    """Files of two machines, compared without --across-machines."""

    status = 2


def fingerprint_of(document):
    found = document.context.fingerprint
    return found if isinstance(found, dict) else None


def settings_of(fingerprint):
    return flatten({key: value for key, value in fingerprint.items()
                    if key not in NOT_COMPARED})


def value_text(value):
    if value is None:
        return "not readable"
    if isinstance(value, str):
        return value or '""'
    if isinstance(value, list) and all(isinstance(item, str) for item in value):
        return " ".join(value) or "none"
    return json.dumps(value)


def differences(base, other):
    """[Difference] of every item whose value differs between two
    fingerprints, in the order of A's keys, then those only the other has."""
    first, second = settings_of(base), settings_of(other)
    keys = list(first) + [key for key in second if key not in first]
    missing = object()
    found = []
    for key in keys:
        a, b = first.get(key, missing), second.get(key, missing)
        if a != b:
            found.append(Difference(key=key, a=None if a is missing else a,
                                    b=None if b is missing else b,
                                    recorded=[a is not missing, b is not missing]))
    return found


def identity_differences(base, other):
    """The keys of what identifies the hardware that differ."""
    first, second = (found if isinstance(found := entry.get("identity"), dict) else {}
                     for entry in (base, other))
    return [key for key in list(first) + [key for key in second if key not in first]
            if first.get(key) != second.get(key)]


def compare_machines(documents, paths, across=False):
    """The Machines of the files: what differs from A's in each, and notes;
    DifferentMachines naming the differing keys where two digests differ
    and `across` is not given."""
    prints = [fingerprint_of(document) for document in documents]
    result = Machines(machines=[fingerprint and fingerprint.get("machine")
                                for fingerprint in prints], across_machines=across)
    names = letters(len(documents))
    for name, path, fingerprint in zip(names, paths, prints):
        if fingerprint is None:
            result.notes.append(f"{name} ({path}) carries no fingerprint: it is compared "
                                   "without knowing what differed")
    base = prints[0]
    refused = []
    for name, path, fingerprint in list(zip(names, paths, prints))[1:]:
        if base is None or fingerprint is None:
            result.differences.append(None)
            continue
        result.differences.append(differences(base, fingerprint))
        ours, theirs = base.get("machine"), fingerprint.get("machine")
        if isinstance(ours, str) and isinstance(theirs, str) and ours and theirs \
                and ours != theirs:
            keys = ", ".join(identity_differences(base, fingerprint)) or "its digest"
            if across:
                result.notes.append(f"{name} ran on another machine than A ({keys})")
            else:
                refused.append(f"{name} ({path}) ran on another machine than A "
                               f"({paths[0]}): they differ in {keys}")
    if refused:
        raise DifferentMachines("; ".join(refused) + "; give --across-machines to compare "
                                "them all the same")
    return result


def difference_lines(result):
    """The lines under compare's header: each file's differences from A,
    one a key."""
    machines = result.machines
    if not machines:
        return []
    lines = []
    names = letters(len(result.files))
    for name, found in zip(names[1:], machines.differences):
        if found is None:
            continue
        if not found:
            lines.append(f"{name}: the same machine and settings as A")
            continue
        for entry in found:
            a = value_text(entry.a) if entry.recorded[0] else "not recorded"
            b = value_text(entry.b) if entry.recorded[1] else "not recorded"
            lines.append(f"{name}: {entry.key}: {a} -> {b}")
    return lines


def machine_notes(result):
    """The notes after compare's table: files without a fingerprint, and
    files of other machines compared all the same."""
    return result.machines.notes if result.machines else []
