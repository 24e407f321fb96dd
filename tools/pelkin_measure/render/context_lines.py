"""The '#' lines above a sweep's table: the machine, the placements and
the settings, from the sweep's document alone, so that a sweep as it runs
and `show` of its file say the same. What a file written by hand leaves
out is left out of the lines too."""

from ..core.display import escaped_lines
from ..machine.topology import Placement
from ..model.saved_context import fingerprint_text_lines


def machine_lines(context):
    lines = []
    if context.has("date"):
        lines.append(f"date: {context.date}")
    if context.has("hostname"):
        lines.append(f"host: {context.hostname}")
    if context.has("kernel_release"):
        version = context.kernel_version if context.has("kernel_version") else ""
        lines.append(f"kernel: {context.kernel_release} {version}".rstrip())
    # A sweep since the fingerprint says more of the CPU and its frequency.
    fingerprint = context.fingerprint
    if fingerprint:
        lines += fingerprint_text_lines(fingerprint)
    else:
        # Said rather than left out, so that a reader comparing two files
        # knows this one cannot tell what differed between the machines.
        lines.append("machine: carries no fingerprint")
        if context.has("cpu_model"):
            lines.append(f"cpu: {context.cpu_model}")
    if context.has("cores"):
        lines.append(f"cores: {context.cores} ({context.threads_per_core} thread(s) "
                     f"per core, {context.llcs} last-level cache(s), "
                     f"{context.numa_nodes} NUMA node(s); CPUs {context.cpus_allowed} "
                     "allowed)")
    freq = context.cpufreq
    if freq and not fingerprint:
        governor = freq["governor"] or "not readable"
        if freq["current_mhz"]:
            governor += f", {freq['current_mhz']} MHz on CPU {freq['cpu']}"
        lines.append(f"cpufreq governor: {governor}")
    for key, name in (("default_pipe_capacity", "default pipe capacity"),
                      ("pipe_max_size", "pipe-max-size")):
        if context.has(key):
            lines.append(f"{name}: {context.attribute(key)} bytes")
    if context.has("load_average_before"):
        load = context.load_average_before
        lines.append(f"load average: {' '.join(map(str, load)) if load else 'unknown'}")
    return lines


def saved_placement(entry):
    """The Placement a document's settings entry was saved from."""
    return Placement(entry["name"], entry.get("sender_cpus"), entry.get("receiver_cpus"))


def dimension_lines(document):
    """The placements, the pipe capacities and the pairs run together."""
    settings, context = document.settings, document.context
    lines = [f"placement: {saved_placement(entry).describe()}"
             for entry in settings.placements]
    default = context.default_pipe_capacity
    capacities = settings.pipe_sizes or []
    if len(capacities) > 1 or any(capacity != default for capacity in capacities):
        lines.append("pipe sizes: " + ", ".join(
            f"{capacity} bytes" + (" (the default)" if capacity == default else "")
            for capacity in capacities))
    for entry in pairs_run_together(document):
        lines.append(f"{entry['pairs']} pairs of {entry['placement']} at once, on CPUs "
                     + ", ".join(entry["cpus"]))
    return lines


def pairs_run_together(document):
    """[{placement, pairs, cpus}] of the cells of more than one pair: as the
    settings hold them, or for a file without them, as its runs ran."""
    saved = document.settings.pair_cpus
    if saved is not None:
        return saved
    found = {}
    for run in document.runs:
        if run.pair_cpus:
            found.setdefault((run.cell.placement, run.cell.pairs), run.pair_cpus)
    return [{"placement": name, "pairs": count, "cpus": cpus}
            for (name, count), cpus in found.items()]


def run_lines(document):
    settings = document.settings
    lines = []
    if settings.repeat is not None:
        reference = f"; beside every run, the reference {settings.reference}" \
            if settings.reference else ""
        count = int(settings.warmup or 0)
        warmup = {0: "no warm-up", 1: "one warm-up per cell"}.get(count,
                                                                  f"{count} warm-ups per cell")
        lines.append(f"runs: {settings.repeat} rounds of {settings.time_ms} ms runs, "
                     f"{warmup}, cells in an order shuffled from seed "
                     f"{settings.seed}{reference}")
    for entry in settings.variants:
        name = f"pelkin {entry['label']}" if entry["label"] else "pelkin"
        lines.append(f"{name}: {entry.get('pelkin')} ({entry.get('version')})")
    if settings.transports:
        carrier = "pelkin-latency --transport" if settings.metric == "latency" else (
            "pelkin-transport beside its pelkin "
            f"({document.context.pelkin_transport_version})")
        lines.append(f"transports: {', '.join(settings.transports)}, each carried by "
                     f"{carrier}, back to back in every round")
    if settings.probe_ms:
        held = f", held to the {settings.state} link" if settings.state else ""
        lines.append(f"link: probed right before and after every run, {settings.probe_ms:g} "
                     f"ms of pelkin-probe between its CPUs{held}")
    if document.context.cpu_time_split == "sampled":
        lines.append("CPU time: user and system per GiB together are exact; their split is "
                     "sampled at the timer tick on this kernel (CONFIG_TICK_CPU_ACCOUNTING)")
    if document.label:
        lines.append(f"label: {document.label}")
    if settings.metric == "latency":
        lines.append("metric: round-trip latency in µs, pelkin-latency beside each pelkin; "
                     "a cell holds the medians across rounds of each run's p50, p99, p99.9")
    return lines


def context_lines(document):
    """The lines, without their '#', what came from the machine, the file
    or the arguments escaped for display."""
    return escaped_lines(machine_lines(document.context) + dimension_lines(document)
                         + run_lines(document))


def brief_lines(document):
    """At most four lines above a table on a terminal: the machine, its
    kernel, the placements and runs, and the pelkin measured; the rest with
    --verbose, in `system`, and in the TSV's and the JSON's context."""
    context, settings = document.context, document.settings
    fingerprint = context.fingerprint or {}
    cpu = context.cpu_model or (fingerprint.get("cpu") or {}).get("model_name")
    machine = ", ".join(str(part) for part in (
        cpu, f"{context.cores} cores" if context.cores else None,
        context.hostname) if part)
    lines = [f"machine: {machine}"] if machine else []
    if context.kernel_release:
        lines.append(f"kernel: {context.kernel_release}")
    placements = ", ".join(saved_placement(entry).name
                           for entry in settings.placements)
    runs = f"{settings.repeat} rounds of {settings.time_ms} ms runs" \
        if settings.repeat is not None else None
    if placements or runs:
        lines.append("; ".join(part for part in (f"placement: {placements}" if placements
                                                 else None, runs) if part))
    variants = settings.variants
    versions = list(dict.fromkeys(str(entry.get("version")) for entry in variants))
    if len(versions) > 1:
        lines.append("pelkin: " + ", ".join(f"{entry['label']} {entry.get('version')}"
                                            for entry in variants))
    elif versions or context.pelkin_version:
        several = f" ({len(variants)} variants)" if len(variants) > 1 else ""
        lines.append(f"pelkin: {versions[0] if versions else context.pelkin_version}"
                     f"{several}")
    return escaped_lines(lines)
