"""pelkin-sweep report: saved sweeps as one HTML file, and its account of
each file's context.

Imports: everything below it but run and cli."""
