"""A sweep's context as a record: the machine it ran on as machine/
read it (date, host, kernel, CPU, frequency, pipe limits, the
fingerprint), the versions and digests of the programs it ran and the
load before and after, made where the sweep starts (run/) or read from a
saved file (checked first by saved_context), and handed to every
reader by attribute: a key the record does not hold reads as None.

Read from a file, it writes back the keys it was read with, in their
order, and those this version does not know as they were, so that a
saved context comes back from show --format json and the history's
canonical document byte for byte. Made by a sweep, it writes the keys it
was given, in the order given.

A plain class rather than a dataclass: every command that reads a file
loads this module, and a dataclass costs a few tenths of a millisecond
to make.
"""

from .figures import Saved


class SweepContext(Saved):
    """The machine and programs of one sweep; the fingerprint, cpufreq,
    vulnerabilities and program_sha256 as the objects they are saved as
    (machine/words reads the fingerprint)."""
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
