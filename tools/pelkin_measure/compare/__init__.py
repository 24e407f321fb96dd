"""Saved sweeps set side by side: how cells meet (matching), each file in
words, each file's cells as measured (MeasuredCell), the figures compared
into a result of records (Comparison, Row, Figure, Change: its JSON written
there alone) with their verdicts, where CPU time moved,
what differed between machines, and the gate.

Imports: core, machine, model, stats."""
