"""A pelkin-latency file (its --json), as the report draws it: the
program's facts, its figures in µs and the histogram of its round trips."""

from dataclasses import dataclass
from typing import List

from ..core.failure import MeasureError


LATENCY_SCHEMA = "pelkin-latency/1"


@dataclass(frozen=True)
class Bucket:
    """The round trips that took from low_ns up to high_ns."""
    low_ns: int
    high_ns: int
    count: int


@dataclass(frozen=True)
class LatencyFile:
    """What the report shows of a pelkin-latency file: the values as the
    file holds them (any of the first four may be missing, None), its
    figures by name in µs, and its buckets."""
    program: object
    message_size: object
    round_trips: object
    context: object
    microseconds: dict
    buckets: List[Bucket]


def is_latency_file(document):
    return isinstance(document, dict) and document.get("schema") == LATENCY_SCHEMA


def latency_file(document, path):
    """The LatencyFile of a pelkin-latency file's JSON read from path;
    MeasureError saying what is wrong otherwise."""
    try:
        buckets = document["histogram"]["buckets"]
        if not isinstance(buckets, list) or not all(
                isinstance(bucket, dict) and all(
                    isinstance(bucket.get(name), int) and not isinstance(bucket[name], bool)
                    and bucket[name] >= 0 for name in ("low_ns", "high_ns", "count"))
                # A bucket is drawn at its middle on a log axis: never at 0.
                and bucket["low_ns"] < bucket["high_ns"] for bucket in buckets):
            raise TypeError
        if not isinstance(document.get("microseconds"), dict):
            raise TypeError
    except (KeyError, TypeError):
        raise MeasureError(f"{path}: not a histogram of {LATENCY_SCHEMA} "
                           "(\"histogram\": {\"buckets\": [{\"low_ns\", \"high_ns\", "
                           "\"count\"}]})") from None
    return LatencyFile(document.get("program"), document.get("message_size"),
                       document.get("round_trips"), document.get("context"),
                       document["microseconds"],
                       [Bucket(bucket["low_ns"], bucket["high_ns"], bucket["count"])
                        for bucket in buckets])
