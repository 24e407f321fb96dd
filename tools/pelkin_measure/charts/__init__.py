"""Pictures of saved sweeps: SVG written here, the gnuplot script of plot,
and the report's charts.

Imports: core, machine, model, stats, render."""
