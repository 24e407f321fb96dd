"""Pictures of saved sweeps: the curve's series (once for both pictures of
it), SVG written here, the gnuplot script of plot, and the report's charts.

Imports: core, machine, model, stats, render."""
