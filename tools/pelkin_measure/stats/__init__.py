"""Statistics over runs, pure functions that return their findings as
data: rank intervals and tests, a cell's summary, modes, paired ratios,
a latency cell's figures.

Imports: core, model."""
