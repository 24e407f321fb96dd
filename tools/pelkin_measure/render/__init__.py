"""Text for people and for scripts: the table column and its two
renderings, the sweep's and compare's tables, TSV rows, the bar chart,
the warnings, the '#' lines above a table, and the link survey's table.

Imports: core, machine, model, stats, compare."""
