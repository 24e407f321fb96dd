"""The commands: main dispatches, options parses the sweep's command line,
stops handles the stop signals, and each subcommand has its module
(sweep, compare, plot, report, show, system), imported only when it runs.

Imports: anything in the package."""
