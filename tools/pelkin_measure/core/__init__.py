"""What every layer uses: the failure and how it is said, sizes and CPU
lists, the argparse types, standard output's guards, the stop signals,
the one way files are written (outputs), the one careful reader of a
file (files.read_text) and the one way text from outside is shown
(display.escaped).

Imports: the standard library only."""
