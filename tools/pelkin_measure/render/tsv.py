"""A sweep's TSV, as it prints it piped and show prints it again: the
fields of render/columns' list for each metric, in their places, rendered
by render/table. The fields are a contract: new ones go at the end, so
that scripts reading by position keep working, and '-' stands for a figure
a cell does not have."""

from .columns import LATENCY, THROUGHPUT
from .table import Column, tsv_line


def tsv_fields(columns):
    """The TSV's columns of a list of CellColumns, in their places."""
    fields = sorted((field for column in columns for field in column.tsv),
                    key=lambda field: field[0])
    return [Column(None, name, tsv=text) for _, name, text in fields]


THROUGHPUT_COLUMNS = tsv_fields(THROUGHPUT)
LATENCY_COLUMNS = tsv_fields(LATENCY)

HEADER = tuple(column.name for column in THROUGHPUT_COLUMNS)
LATENCY_HEADER = tuple(column.name for column in LATENCY_COLUMNS)


def tsv_columns(metric):
    return LATENCY_COLUMNS if metric == "latency" else THROUGHPUT_COLUMNS


def format_row(cell, metric="throughput"):
    """One cell's line of the sweep's TSV."""
    return tsv_line(tsv_columns(metric), cell)
