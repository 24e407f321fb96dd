"""What every layer uses: the failure and how it is said, sizes and CPU
lists, the argparse types, standard output's guards, the stop signals,
and the one way files are written (outputs).

Imports: the standard library only."""
