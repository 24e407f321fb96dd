"""Text for people and for scripts: the table column and its renderings
(terminal text, TSV, CSV, Markdown; --format's names, and the 95%
interval in words), the one list of a sweep's cells' columns for each
metric that the terminal, TSV, CSV, Markdown and the report render, the
sweep's and compare's tables, TSV rows, the bar
chart, the warnings, the '#' lines above a table (and the four on a
terminal), the summary a line a cell, colour for verdicts and warnings, and
the link survey's table.

Imports: core, machine, model, stats, compare."""
