"""Text for people and for scripts: the table column and its two
renderings, the sweep's and compare's tables, TSV rows, the bar chart,
the warnings and the '#' lines above a table.

Imports: core, machine, model, stats, compare."""
