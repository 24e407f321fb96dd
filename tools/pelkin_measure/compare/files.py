"""The files of a comparison in words: each one's letter and how it ran,
and what makes its figures less comparable with A's."""

from ..machine.topology import saved_cpus_text
from .matching import named_ends, placements_by_name


def letters(count):
    return [chr(ord("A") + index) if index < 26 else f"F{index + 1}"
            for index in range(count)]


def placements_cpus(document):
    """The CPUs of the placements a sweep asked for, which its cells pair
    by, whatever each placement was called."""
    placements = placements_by_name(document)
    return ", ".join(named_ends(name, placements) for name in placements) or None


def placements_text(document):
    """The placements a sweep asked for, each with the CPUs it pinned."""
    texts = []
    for entry in document.settings.placements:
        if not isinstance(entry, dict) or not entry.get("name"):
            continue
        cpus = saved_cpus_text(entry)
        texts.append(entry["name"] + (f" {cpus}" if cpus else ""))
    return ", ".join(texts) or None


def versions_text(document, variant=None):
    """The version of every pelkin a sweep measured, or of the variant asked for."""
    variants = [entry for entry in document.settings.variants
                if isinstance(entry, dict) and entry.get("version")
                and variant in (None, entry.get("label"))]
    if len({entry["version"] for entry in variants}) > 1:
        return ", ".join(f"{entry.get('label')}={entry['version']}" for entry in variants)
    if variants:
        return variants[0]["version"]
    return document.context.pelkin_version


def pelkin_sha256(document, variant=None):
    """The SHA-256 of the pelkin a sweep measured (of the variant asked for,
    else the first), or None where the file does not say."""
    for entry in document.settings.variants:
        if isinstance(entry, dict) and variant in (None, entry.get("label")):
            found = entry.get("sha256")
            return found if isinstance(found, str) else None
    return None


def kernel_text(context):
    text = " ".join(str(part) for part in (context.kernel_release, context.kernel_version)
                    if part)
    return text or None


def described(document, variant=None):
    """{what: its value in words} of the settings and context a comparison
    depends on; None where the file does not say."""
    settings = document.settings
    context = document.context
    return {
        "rounds": settings.repeat,
        "run time": f"{settings.time_ms} ms" if settings.time_ms else None,
        "CPUs": placements_cpus(document),
        "pelkin version": versions_text(document, variant),
        "kernel": kernel_text(context),
        "CPU model": context.cpu_model,
    }


def settings_text(document, variant=None):
    """One line for the header: how the sweep ran, and what it measured."""
    facts = described(document, variant)
    runs = None
    if facts["rounds"] and facts["run time"]:
        runs = f"{facts['rounds']} rounds of {facts['run time']} runs"
    parts = [runs, placements_text(document), facts["pelkin version"]]
    if document.complete is False:
        parts.append("INCOMPLETE")
    return ", ".join(str(part) for part in parts if part)


# The facts of `described` that a fingerprint holds as well, by its keys:
# where both files' fingerprints hold them, what differs there is shown key
# by key (compare's header, the report's table), not warned of again.
FINGERPRINTED = {"kernel": ("kernel", "release"), "CPU model": ("cpu", "model_name")}


def fingerprint_holds(document, keys):
    found = document.context.fingerprint
    for key in keys:
        if not isinstance(found, dict) or key not in found:
            return False
        found = found[key]
    return True


def file_warnings(documents, paths, variants=None):
    """What makes a file's figures less comparable with A's, in words."""
    names = letters(len(documents))
    variants = variants or [None] * len(documents)
    found = []
    base = described(documents[0], variants[0])
    for name, document, path, variant in zip(names, documents, paths, variants):
        if document.complete is False:
            why = document.error or "it stopped early"
            found.append(f"{name} ({path}) is incomplete ({why}): its cells may hold "
                         "fewer runs than the others'")
        if name == names[0]:
            continue
        facts = described(document, variant)
        for what, value in facts.items():
            if what in FINGERPRINTED and all(fingerprint_holds(each, FINGERPRINTED[what])
                                             for each in (documents[0], document)):
                continue
            if value != base[what] and (value is not None or base[what] is not None):
                found.append(f"{name} differs from A in {what}: "
                             f"{value if value is not None else 'not recorded'} against "
                             f"{base[what] if base[what] is not None else 'not recorded'}")
        ours, theirs = pelkin_sha256(documents[0], variants[0]), pelkin_sha256(document, variant)
        version = facts["pelkin version"]
        if ours and theirs and ours != theirs and version == base["pelkin version"]:
            found.append(f"{name}'s pelkin is another build than A's, though both say "
                         f"{version}: SHA-256 {theirs[:12]} against {ours[:12]}")
    return found
