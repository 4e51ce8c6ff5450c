#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The same verification protocol as the report benchmark, filled with
openpyxl for comparison: four channels, 40 point rows each, the same cells.

    openpyxl_fill.py <template.xlsx> <output.xlsx> [repeats]

Prints the mean time of one protocol (load, fill, save) in milliseconds.
With repeats 0 it fills one protocol and prints 0: the caller times the
whole process (interpreter start and imports included), as a user meets it.
"""
import sys
import time

import openpyxl

HEADER = ["A4", "C6", "E7", "C8", "C9", "F10", "A15", "C15", "D15", "E15", "F15",
          "H15", "I15", "J15", "D18", "D19", "D20", "B31", "C31", "D31", "F31"]
POINT_COLUMNS = "BCDEFH"   # point texts 0..5; the verification protocol has no column 6
ROWS = 40


def fill(template, output):
    wb = openpyxl.load_workbook(template)
    for c, ws in enumerate(wb.worksheets[:4], 1):
        for p, ref in enumerate(HEADER):
            ws[ref] = "c%dp%d" % (c, p)
        ws.insert_rows(32, ROWS - 10)
        moved = ROWS - 10
        ws["A%d" % (44 + moved)] = "Результаты поверки датчика давления  АИР-20, зав. № %d положительны." % c
        ws["B%d" % (47 + moved)] = "2026.12.16"
        ws["G%d" % (47 + moved)] = "Иванов И. И. %d" % c
        ws.title = "SN-%d" % (1000 + c)
        for r in range(ROWS):
            for k, col in enumerate(POINT_COLUMNS):
                ws["%s%d" % (col, 32 + r)] = "c%dr%dk%d" % (c, r, k)
    wb.active = 0
    wb.save(output)


def main():
    template, output = sys.argv[1], sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    if repeats == 0:
        fill(template, output)
        print("0")
        return
    fill(template, output)   # warm-up
    start = time.perf_counter()
    for _ in range(repeats):
        fill(template, output)
    print("%.3f" % ((time.perf_counter() - start) * 1000.0 / repeats))


if __name__ == "__main__":
    main()
