"""The result history: every sweep kept in a store that many machines may
share, SQLite in one file by default, PostgreSQL for a fleet.

- location: what a URL names (an SQLite file, a PostgreSQL database) and
  how it is shown, never with a password.
- databases: one connection to either kind of store, its transactions and
  its locks, with SQL written once for both.
- schema: the versioned schema and the migrations that bring an older
  store up to this version.
- content: what a sweep is stored as: its canonical document, the digest
  that keys it, and the rows that queries read.
- store: adding a sweep, once, in one transaction, and reading it back.

- select: the sweeps a user filters for, a cell across time, and the
  stored sweep each cell of a new sweep is gated against; baseline: the
  document made of those, which compare sets against the new sweep, and
  what was picked as compare's result holds it.

It may import core, the model (the cells, the document and its reading),
stats (the link's states) and compare (how cells pair, by their CPUs, and
the records of its result), and
nothing of the commands; the commands, the HTML trend and the sweep
import it.
"""
