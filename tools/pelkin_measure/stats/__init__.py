"""Statistics over runs, pure functions that return their findings as
data: rank intervals and tests, a cell's summary, modes, paired ratios,
a latency cell's figures, and a whole cell's record (model/cell_records)
from a sweep's runs, which the sweep and the report both take.

Imports: core, model."""
