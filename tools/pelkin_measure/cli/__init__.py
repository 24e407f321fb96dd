"""The commands: main dispatches, options parses the sweep's command line,
stops handles the stop signals, and each subcommand has its module
(sweep, compare, plot, report, show, system, history), imported only when
it runs; the sweep's measure and show's showing only once its command
line is read.

Imports: anything in the package."""
