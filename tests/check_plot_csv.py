#!/usr/bin/env python3
"""Reads a plotting CSV as plotting tools do and fails unless every numeric column is numbers.

Usage: check_plot_csv.py FILE NUMERIC_COLUMN...
The file must read with Python's csv module (RFC 4180) and with numpy.genfromtxt; each named
column must hold a number in every row, in both readers, and the two must agree.
"""
import csv
import sys

import numpy


def main():
    path, numeric = sys.argv[1], sys.argv[2:]
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, strict=True))
    header, body = rows[0], rows[1:]
    if not body:
        sys.exit("no data rows")
    widths = {len(row) for row in rows}
    if widths != {len(header)}:
        sys.exit(f"rows of different widths: {sorted(widths)}")
    for name in numeric:
        column = header.index(name)
        for row in body:
            float(row[column])  # raises for anything that is not a plain number

    table = numpy.genfromtxt(path, delimiter=",", names=True, dtype=None, encoding="utf-8",
                             deletechars="", replace_space=" ", invalid_raise=True)
    if table.shape != (len(body),):
        sys.exit(f"numpy read {table.shape} rows, csv {len(body)}")
    for name in numeric:
        values = table[name]
        if values.dtype.kind not in "if":
            sys.exit(f"numpy reads column {name!r} as {values.dtype}, not as numbers")
        expected = numpy.array([float(row[header.index(name)]) for row in body])
        if not numpy.array_equal(values.astype(float), expected):
            sys.exit(f"numpy and csv disagree on column {name!r}")
    print(f"{len(body)} rows, {len(numeric)} numeric columns")


if __name__ == "__main__":
    main()
