"""A sweep's context, and the settings later versions added, as their
readers take them (compare's header, plot's title, show's '#' lines, the
report): each value they print or count is checked for its kind as the
file is read, so that a file written by hand or by anyone else ends in a
message naming the value, not in a traceback or a split line. Keys they do
not read are kept as they are.

The context is a SweepContext: the machine it ran on as machine/ read it
(date, host, kernel, CPU, frequency, pipe limits, the fingerprint), the
versions and digests of the programs it ran and the load before and
after, made where the sweep starts (run/) or read from a saved file once
checked, and handed to every reader by attribute: a key the record does
not hold reads as None. Read from a file, it writes back the keys it was
read with, in their order, and those this version does not know as they
were, so that a saved context comes back from show --format json and the
history's canonical document byte for byte; made by a sweep, it writes
the keys it was given, in the order given. A plain class rather than a
dataclass, and here beside its checks rather than in a module of its
own: every command that reads a file loads it, and each costs start time.
"""

from ..core.arguments import parse_label
from ..machine.words import fingerprint_lines
from .figures import Saved
from .metrics import METRICS


TEXT = ("date", "hostname", "kernel_release", "kernel_version", "machine", "cpu_model",
        "cpus_allowed", "python", "pelkin_version", "pelkin_latency_version",
        "pelkin_transport_version")
WHOLE = ("cpus_online", "cores", "threads_per_core", "llcs", "numa_nodes",
         "default_pipe_capacity", "pipe_max_size")
LOADS = ("load_average_before", "load_average_after")


# show's line of the cores says them all.
WITH_CORES = ("threads_per_core", "llcs", "numa_nodes", "cpus_allowed")
CPUFREQ = {"cpu": "whole", "governor": "text", "current_mhz": "number",
           "min_mhz": "number", "max_mhz": "number"}


# show's line of the frequency says these.
CPUFREQ_SHOWN = ("cpu", "governor", "current_mhz")


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def wrong(value, kind):
    """Why value is not of kind ("text", "whole", "number"), or None; null
    is of every kind (what the sweep could not read)."""
    if value is None:
        return None
    if kind == "text":
        # Any text, kept as it is and shown escaped (core.display).
        return None if isinstance(value, str) else "not text"
    if kind == "whole":
        return None if is_number(value) and isinstance(value, int) else "not a whole number"
    return None if is_number(value) else "not a number"


def context_problem(context):
    """What is wrong with a saved context, naming the value, or None."""
    if not isinstance(context, dict):
        return "\"context\" is not an object"
    checks = [(key, "text") for key in TEXT] + [(key, "whole") for key in WHOLE]
    for key, kind in checks:
        why = wrong(context.get(key), kind)
        if why:
            return f"context: \"{key}\" is {why}"
    if "cores" in context:
        for key in WITH_CORES:
            if key not in context:
                return f"context: \"cores\" without \"{key}\""
    for key in LOADS:
        load = context.get(key)
        if load is not None and not (isinstance(load, list) and all(map(is_number, load))):
            return f"context: \"{key}\" is not a list of numbers"
    cpufreq = context.get("cpufreq")
    if cpufreq is not None:
        if not isinstance(cpufreq, dict):
            return "context: \"cpufreq\" is not an object"
        for key, kind in CPUFREQ.items():
            why = wrong(cpufreq.get(key), kind)
            if why:
                return f"context: cpufreq: \"{key}\" is {why}"
        for key in CPUFREQ_SHOWN:
            if key not in cpufreq:
                return f"context: cpufreq: no \"{key}\""
    return None


def list_problem(value, kind):
    if not isinstance(value, list):
        return "not a list"
    for index, item in enumerate(value):
        why = wrong(item, kind) if item is not None else f"null, not {kind}"
        if why:
            return f"[{index}] is {why}"
    return None


def settings_problem(settings):
    """What is wrong with the settings later versions added, or None."""
    for key, kind in (("pipe_sizes", "whole"), ("pairs", "whole"), ("transports", "text")):
        if settings.get(key) is not None:
            why = list_problem(settings[key], kind)
            if why:
                return f"\"{key}\"{why if why.startswith('[') else ' is ' + why}"
    if settings.get("metric") not in (None, *METRICS):
        return f"\"metric\" is not one of {', '.join(METRICS)}"
    together = settings.get("pair_cpus")
    if together is not None:
        if not isinstance(together, list):
            return "\"pair_cpus\" is not a list"
        for index, entry in enumerate(together):
            if not isinstance(entry, dict) or wrong(entry.get("placement"), "text") or \
                    not isinstance(entry.get("pairs"), int) or wrong(entry["pairs"], "whole") or \
                    list_problem(entry.get("cpus"), "text"):
                return (f"\"pair_cpus\"[{index}] is not {{\"placement\", \"pairs\", "
                        "\"cpus\"}")
    return None


def fingerprint_text_lines(fingerprint):
    """The fingerprint's lines as show and the report print them, or one line
    saying it is of another form: a fingerprint of a form this version does
    not read (of a later one, or written by hand) is only shown, never
    refused, and a text with a control character would split the lines."""
    try:
        lines = fingerprint_lines(fingerprint)
        for line in lines:
            parse_label(line)
        return lines
    except (KeyError, TypeError, AttributeError, ValueError, IndexError):
        return ["fingerprint: not of a form this version reads"]

class SweepContext(Saved):
    """The machine and programs of one sweep; the fingerprint, cpufreq,
    vulnerabilities and program_sha256 as the objects they are saved as
    (machine/words reads the fingerprint)."""
    # It holds no Absent value, so attributes are read as any object's.
    __getattribute__ = object.__getattribute__

    KEYS = ("date", "hostname", "kernel_release", "kernel_version", "machine", "cpu_model",
            "cpus_online", "cpus_allowed", "cores", "threads_per_core", "llcs", "numa_nodes",
            "cpufreq", "vulnerabilities", "default_pipe_capacity", "pipe_max_size", "python",
            "cpu_time_split", "fingerprint", "pelkin_version", "load_average_before",
            "pelkin_transport_version", "program_sha256", "pelkin_latency_version",
            "load_average_after")

    def __init__(self, **values):
        object.__setattr__(self, "written_keys", ())
        self.update(**values)

    def update(self, **values):
        """Holds these keys' values, a key new to the record written after
        those it holds."""
        for key, value in values.items():
            if key not in self.KEYS:
                raise TypeError(f"SweepContext has no key {key}")
            object.__setattr__(self, key, value)
        object.__setattr__(self, "written_keys", self.written_keys + tuple(
            key for key in values if key not in self.written_keys))
        return self

    @classmethod
    def from_json(cls, entry):
        """The record of a saved context (an object saved_context found
        right), with the keys it does not know."""
        record = cls()
        for key, value in entry.items():
            if key in cls.KEYS:
                object.__setattr__(record, key, value)
        object.__setattr__(record, "written_keys", tuple(entry))
        object.__setattr__(record, "unknown",
                           {key: value for key, value in entry.items() if key not in cls.KEYS})
        return record


# What the record does not hold reads as None, as a reader shows it.
for _key in SweepContext.KEYS:
    setattr(SweepContext, _key, None)
del _key
