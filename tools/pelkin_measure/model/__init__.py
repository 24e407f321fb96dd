"""What a sweep is made of, as data: cells and their dimensions (pipe
size, pairs, transport, metric), the saved document as a SweepDocument
with its Settings and RunRecords that every reader takes by attribute
(JSON only where a document is read or written), the check of each value,
and the reading of a file anyone may have written.

Imports: core, machine."""
