"""The figures a sweep's cell holds, as data: a paired ratio, a mode of
its runs, its flags, a state of the link's share and figures, a latency
figure's median and interval. What computes them is stats/'s; here they
are only held, read and written.

Each is a Saved record: read from a file, it writes back the keys it was
read with, in their order, and keeps the values of keys it does not know,
so that a file comes back from show --format json and the history's
canonical document byte for byte; a value is kept as it was written (an
int stays an int). Made by a sweep, it writes all its KEYS.
"""

import copy
from dataclasses import MISSING, dataclass, fields
from typing import ClassVar, Optional


class Absent:
    """What a saved record holds of a key every sweep writes and its file
    lacks."""
    def __init__(self, key):
        self.key = key


class Saved:
    """A record of a sweep's document: KEYS its JSON's keys in the order a
    record made by a sweep writes them, NAMES the attribute of each that is
    not spelt as its key, READ how a saved value is read where it is
    itself a record. Of a key in REQUIRED, which every sweep writes and
    readers take as they find it, a saved record without it raises
    KeyError naming it when it is read, as the object's own would, for the
    reader to say that the file is not as a sweep writes it; the others
    take the dataclass's defaults, what a reader shows in their place."""
    KEYS: ClassVar[tuple] = ()
    NAMES: ClassVar[dict] = {}
    READ: ClassVar[dict] = {}
    REQUIRED: ClassVar[tuple] = ()

    # A record made by a sweep writes KEYS, and knows no other key.
    written_keys = None
    unknown = {}

    def attribute(self, key):
        return getattr(self, self.NAMES.get(key, key))

    def keys(self):
        return self.KEYS if self.written_keys is None else self.written_keys

    def has(self, key):
        """Whether the record holds key: made by a sweep, or read with it."""
        return key in self.keys()

    def __getattribute__(self, name):
        value = object.__getattribute__(self, name)
        if type(value) is Absent:
            raise KeyError(value.key)
        return value

    def replaced(self, **changes):
        """A copy with these attributes changed, which keeps the keys the
        record was read with and the ones it lacks."""
        changed = copy.copy(self)
        for name, value in changes.items():
            object.__setattr__(changed, name, value)
        return changed

    def with_keys(self, keys):
        """The record, written with these keys only (of KEYS, in their order)."""
        object.__setattr__(self, "written_keys", tuple(keys))
        return self

    @classmethod
    def from_json(cls, entry):
        """The record a saved object stands for, with its keys unknown here;
        a key it lacks is Absent where REQUIRED, else it takes the
        dataclass's default (None where it has none)."""
        names = {cls.NAMES.get(key, key): key for key in cls.KEYS}
        given = {}
        for attribute in (item.name for item in fields(cls)):
            key = names.get(attribute)
            if key in entry:
                read = cls.READ.get(key)
                given[attribute] = entry[key] if read is None else read(entry[key])
            elif key in cls.REQUIRED:
                given[attribute] = Absent(key)
            elif not has_default(cls, attribute):
                given[attribute] = None
        record = cls(**given)
        object.__setattr__(record, "written_keys", tuple(entry))
        object.__setattr__(record, "unknown",
                           {key: value for key, value in entry.items() if key not in cls.KEYS})
        return record

    def as_json(self):
        return {key: self.unknown[key] if key in self.unknown else written(self.attribute(key))
                for key in self.keys()}


def has_default(cls, attribute):
    item = cls.__dataclass_fields__[attribute]
    return item.default is not MISSING or item.default_factory is not MISSING


def written(value):
    """A value as JSON holds it: records as their objects."""
    if isinstance(value, Saved):
        return value.as_json()
    if isinstance(value, (list, tuple)):
        return [written(item) for item in value]
    if isinstance(value, dict):
        return {key: written(item) for key, item in value.items()}
    return value


def record(cls):
    """How a saved value is read where it should be a cls: an object as
    one, anything else (null, or what no sweep writes) kept as it is, for
    the reader to find wrong."""
    return lambda value: cls.from_json(value) if isinstance(value, dict) else value


def records(cls):
    """record() of each item of a saved list."""
    return lambda value: [record(cls)(item) for item in value] \
        if isinstance(value, list) else value


def records_by_name(cls):
    """record() of each value of a saved object."""
    return lambda value: {name: record(cls)(item) for name, item in value.items()} \
        if isinstance(value, dict) else value


# Figures are made once and read, never changed, compared or printed:
# their dataclasses go without frozen, __eq__ and __repr__, which cost every
# command's start (0.3 ms a class where frozen with both took 1 ms).
FIGURE = {"eq": False, "repr": False}


@dataclass(**FIGURE)
class PairedRatio(Saved):
    """The median of per-pair ratios A/B, with its interval and a p-value."""
    ratio: float
    low: float                   # smallest and largest ratio
    high: float
    pairs: int
    ci_low: Optional[float]      # None below MIN_RUNS_FOR_INTERVAL pairs
    ci_high: Optional[float]
    ci_level: Optional[float]
    p_value: float
    method: str                  # "exact" or "normal"

    KEYS = ("ratio", "low", "high", "pairs", "ci_low", "ci_high", "ci_level", "p_value",
            "method")
    REQUIRED = ("ratio", "ci_low", "ci_high", "p_value")

    def holds_one(self):
        """Whether the interval includes 1, i.e. no difference is shown."""
        return self.ci_low is not None and self.ci_low <= 1 <= self.ci_high


# A cell's summary, which holds its modes, is compared and hashed.
@dataclass(frozen=True, repr=False)
class Mode(Saved):
    """One group of runs: how many, its share of all runs, its median and range."""
    runs: int
    share: float
    median: float
    min: float
    max: float

    KEYS = ("runs", "min", "max", "median", "share")
    REQUIRED = ("runs", "min", "max")


@dataclass(**FIGURE)
class Flags(Saved):
    """What is wrong with a throughput cell's figures, a flag each."""
    no_interval: bool = False
    wide_interval: bool = False
    clusters: bool = False
    lone_peak: bool = False
    busy: bool = False            # set once the sweep's cells are all known

    KEYS = ("no_interval", "wide_interval", "clusters", "lone_peak", "busy")
    REQUIRED = ("no_interval",)

    def any(self):
        """Whether some flag is set, of those it holds."""
        return any(self.as_json().values())

    def holds(self, flag):
        """Whether the flag is set; not where the record lacks it."""
        return self.has(flag) and getattr(self, flag)


@dataclass(**FIGURE)
class FigureSummary(Saved):
    """The median of one figure across a cell's runs, with its interval;
    the interval's ends and level None with too few runs for one."""
    median: float
    ci_low: Optional[float]
    ci_high: Optional[float]
    ci_level: Optional[float]

    KEYS = ("median", "ci_low", "ci_high", "ci_level")
    REQUIRED = ("median", "ci_low", "ci_high")


@dataclass(**FIGURE)
class StateFigures(Saved):
    """A cell's runs in one state of the link: how many and their share,
    and for the fast and the slow link their median, interval, peak and CPU
    seconds per GiB (the others hold only the first two)."""
    runs: int
    share: float
    median: Optional[float] = None
    ci_low: Optional[float] = None
    ci_high: Optional[float] = None
    ci_level: Optional[float] = None
    peak: Optional[float] = None
    cpu_s_per_gib: Optional[float] = None

    KEYS = ("runs", "share", "median", "ci_low", "ci_high", "ci_level", "peak",
            "cpu_s_per_gib")
    # The median of the fast and the slow link's; the others have none.
    REQUIRED = ("runs", "share", "median")
