"""How the cells of separate sweeps meet in a comparison.

A cell pairs by where its two ends ran, the CPUs, and by its other
dimensions: a default sweep's same-llc on CPUs 9:10 is the same cell as
another sweep's --placement 9:10. The placement's name is a label.

A file that holds several variants (pelkins) offers one of them as
FILE.json:VARIANT, which then compares as the one pelkin of its file:
against another variant of the same sweep, or against a file of one pelkin.
"""

import os

from ..core.failure import MeasureError
from ..core.sizes import human_size
from ..machine.topology import Placement
from ..model.cells import describe, dimension_values, key_of, varying_keys


def split_argument(text):
    """(path, variant or None) of a FILE.json[:VARIANT] argument. A file
    whose own name holds ':' is taken whole; otherwise the path ends at the
    first ':' before which a file is named (one that exists, or else one
    named *.json), so that a variant's label may hold ':' itself."""
    if os.path.exists(text):
        return text, None
    colons = [index for index, char in enumerate(text) if char == ":"]
    for test in (os.path.exists, lambda path: path.endswith(".json")):
        for index in colons:
            path, variant = text[:index], text[index + 1:]
            if path and variant and os.sep not in variant and test(path):
                return path, variant
    return text, None


def placements_by_name(document):
    return {entry["name"]: entry for entry in document.settings.placements
            if isinstance(entry, dict) and entry.get("name")}


def ends_text(run, placements):
    """Where a run's ends ran: its CPUs as the sweep's table shows them
    ('2:3', '0,1 shared'), from the run or else from the sweep's placement
    of its name; the name itself where neither says ('none')."""
    return named_ends(run.cell.placement, placements, run.sender_cpus, run.receiver_cpus)


def named_ends(name, placements, sender=None, receiver=None):
    """ends_text() of the placement `name` and the CPUs a run recorded."""
    if sender is None and name in placements:
        sender, receiver = (placements[name].get("sender_cpus"),
                            placements[name].get("receiver_cpus"))
    if sender is None:
        return name
    return Placement(name, sender, receiver).cpus_text()


def variants_of(runs):
    found = []
    for run in runs:
        if run.cell.variant not in found:
            found.append(run.cell.variant)
    return found


def choose_variant(runs, path, variant):
    """The runs of the variant asked for, or all of them for None; path
    names the file, as given or with ':VARIANT' after it."""
    if variant is None:
        return runs
    have = variants_of(runs)
    if variant not in have:
        named = ", ".join(label for label in have if label) or "one pelkin, unlabelled"
        raise MeasureError(f"{path.removesuffix(':' + variant)} has no variant {variant!r}; it has: {named}")
    return [run for run in runs if run.cell.variant == variant]


def cell_key(run, placements, single):
    """The key a run's cell pairs by: the CPUs in place of the placement's
    name, and no variant where its file offers one pelkin only."""
    values = dimension_values(run.key())
    values["placement"] = ends_text(run, placements)
    if single:
        values["variant"] = ""
    return key_of(values)


def placement_names(names, ends):
    """A row's placement: the names the files gave its CPUs, those that say
    more than the CPUs, or the CPUs themselves."""
    return "/".join(name for name in dict.fromkeys(names) if name != ends) or ends


def placement_text(row):
    """The placement with its CPUs, as a table or a note shows it."""
    return placement_words(row.placement, row.cpus)


def placement_words(placement, ends):
    """placement_text() of a placement's name and its CPUs, or None."""
    return placement if not ends or ends == placement else f"{placement} {ends}"


def cell_text(row, further=()):
    """One cell in words, for notes and warnings: '64 same-llc 2:3 x4 pipe 1M'."""
    parts = [human_size(row.size), placement_text(row)]
    if row.variant:
        parts.append(row.variant)
    parts += [describe(name, getattr(row, name)) for name in further]
    return " ".join(parts)


def further_dimensions(rows):
    """The dimensions beside size, placement and variant that the rows vary in."""
    return varying_keys([row.key() for row in rows])


def unpaired_variants(documents, paths, variants):
    """A warning for every file of several variants compared whole beside
    a file of one pelkin: their cells never pair, and how to make them."""
    found = []
    several = {}
    for document, path, variant in zip(documents, paths, variants):
        labels = variants_of(run for run in document.runs if not run.warmup)
        if variant is None and len(labels) > 1:
            several[path] = labels
    singles = [path for document, path, variant in zip(documents, paths, variants)
               if path not in several]
    if not singles:
        return found
    for path, labels in several.items():
        found.append(f"{path} holds the variants {', '.join(labels)}, which never pair with "
                     f"the one pelkin of {', '.join(singles)}: name one as "
                     f"{path}:{labels[-1]} to compare it")
    return found
