#!/usr/bin/env python3
"""Prints the lower-case table of src/decoder/name_order.cpp from Python's Unicode data.

Only mappings of one character to one character are kept; runs of characters with the same
offset, one after another (stride 1) or in upper/lower pairs (stride 2), share one row.
"""
import unicodedata

offsets = {}
for code in range(0x80, 0x20000):
    lower = chr(code).lower()
    if len(lower) == 1 and lower != chr(code):
        offsets[code] = ord(lower) - code

runs = []
for code in sorted(offsets):
    offset = offsets[code]
    if runs:
        first, last, run_offset, stride = runs[-1]
        step = code - last
        if run_offset == offset and ((stride == 0 and step in (1, 2)) or step == stride):
            runs[-1] = (first, code, offset, step)
            continue
    runs.append((code, code, offset, 0))

print(f"// Unicode {unicodedata.unidata_version}: {len(offsets)} characters in {len(runs)} runs.")
cells = [f"{{0x{f:X}, 0x{l:X}, {o}, {max(s, 1)}}}" for f, l, o, s in runs]
line = " "
for cell in cells:
    if len(line) + len(cell) + 2 > 100:
        print(line.rstrip())
        line = " "
    line += " " + cell + ","
print(line.rstrip())
