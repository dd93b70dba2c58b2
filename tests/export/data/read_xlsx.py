"""Reads a workbook back with openpyxl and prints what the tests check, as JSON."""
import json
import sys

import openpyxl
from openpyxl.utils import get_column_letter


def colour(c):
    if c is None or c.type != "rgb" or c.rgb in (None, "00000000"):
        return None
    return c.rgb[-6:].upper()


def describe(path):
    wb = openpyxl.load_workbook(path)
    ws = wb.active
    cells = []
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and not c.has_style:
                continue
            cells.append({
                "ref": c.coordinate,
                "row": c.row - 1,
                "col": c.column - 1,
                "value": c.value,
                "type": c.data_type,
                "format": c.number_format,
                "style": c.style_id,
                "hAlign": c.alignment.horizontal,
                "vAlign": c.alignment.vertical,
                "wrap": bool(c.alignment.wrap_text),
                "font": colour(c.font.color) if c.font else None,
                "fill": colour(c.fill.fgColor) if c.fill and c.fill.fill_type else None,
            })
    widths = {}
    for key, dim in ws.column_dimensions.items():
        if dim.customWidth:
            for i in range(dim.min, dim.max + 1):
                widths[get_column_letter(i)] = dim.width
    heights = {str(r): dim.height for r, dim in ws.row_dimensions.items()
               if dim.customHeight}
    return {
        "sheets": wb.sheetnames,
        "heights": heights,
        "freeze": ws.freeze_panes,
        "maxRow": ws.max_row,
        "widths": widths,
        "cells": cells,
    }


def serve():
    """One workbook path per input line, one JSON line per answer; a workbook that cannot be
    read answers {"error": ...}. Saves starting the reader for every workbook of a test."""
    for line in sys.stdin:
        path = line.rstrip("\n")
        try:
            answer = describe(path)
        except Exception as e:  # the test reports what the reader said
            answer = {"error": "%s: %s" % (type(e).__name__, e)}
        sys.stdout.write(json.dumps(answer, ensure_ascii=False, default=str) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    if len(sys.argv) > 1:
        print(json.dumps(describe(sys.argv[1]), ensure_ascii=False, default=str))
    else:
        serve()
