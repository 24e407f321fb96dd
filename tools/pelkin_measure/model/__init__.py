"""What a sweep is made of, as data: cells and their dimensions (pipe
size, pairs, transport, metric), the saved document with its checks, and
the reading of a file anyone may have written.

Imports: core, machine."""
