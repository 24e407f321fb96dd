"""Running the programs: processes and their run directories (runner),
where the programs are and their digests (programs), the sweep's progress
line (progress), the probes of the link between CPUs
(probes, and link_survey: every pair of CPUs in turn), the sweep, latency and
transports.

Imports: everything below it but cli."""
