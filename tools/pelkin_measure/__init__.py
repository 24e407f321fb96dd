"""pelkin-sweep's package, in subpackages by role. Imports run one way,
down this list; a module imports from its own subpackage and those below
it, never from one above (tests/test_layout.py holds it to that):

    cli/      the commands: dispatch, options, one module per subcommand
    run/      running the programs: processes, the sweep, latency, transports
    html/     the HTML report
    charts/   pictures: SVG, gnuplot, the report's charts
    render/   text for people and scripts: tables, TSV rows, warnings, '#' lines
    history/  the store of sweeps (SQLite, PostgreSQL) and what is read from it
    compare/  saved sweeps set side by side: matching, files, machines, the gate
    stats/    statistics over runs: ranks, summaries, modes, paired ratios
    model/    cells and their dimensions, the saved document and its reading
    machine/  this machine read from /proc and /sys: topology, fingerprint, locks
    core/     what every layer uses: the failure, sizes, CPU lists, streams, files

Only the standard library is used. A subcommand's module is imported only
when that subcommand runs (cli/main.py)."""
