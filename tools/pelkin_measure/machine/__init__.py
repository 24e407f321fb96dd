"""This machine as the kernel shows it: /proc and /sys read (host), the
CPU topology and placements, the fingerprint and its words, the context
a sweep records, the pipe's capacity, the system advice and the CPU locks.

Imports: core."""
