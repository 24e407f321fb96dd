"""What a sweep is made of, as data: cells and their dimensions (pipe
size, pairs, transport, metric), the saved document as a SweepDocument
with its Settings, RunRecords and cells that every reader takes by
attribute (JSON only where a document is read or written), the check of
each value, and the reading of a file anyone may have written (a pelkin-latency
file's too, as the report draws it).

A saved cell is a CellRecord (cell_records): a ThroughputCell or a
LatencyCell, two kinds sharing the base of what both hold (dimensions,
runs, ratios, warnings), since their figures differ and each renderer
takes one kind's. The figures they hold (a paired ratio, a mode, a state
of the link's figures) are pure data here (figures); stats/ computes them.
Read from a file, each writes back the keys it was read with; so does
the sweep's context, a SweepContext (saved_context) of the machine and
programs it ran on, made from machine/'s reading where a sweep starts.

Imports: core, machine."""
