"""Running the programs: processes and their run directories (runner),
where the programs are (programs), the sweep, latency and transports.

Imports: everything below it but cli."""
