#!/usr/bin/python3
# Reads an Excel 97 workbook (xlrd, with formatting) and an .ods document (its content.xml,
# straight from the zip) and prints one JSON object: {"xls": {ref: cell}, "ods": {ref: cell}}.
# Used by the office-suite export tests as a reader independent of the writer.
import json
import sys
import zipfile
import xml.etree.ElementTree as ET

import xlrd


def ref(r, c):
    letters = ""
    c += 1
    while c:
        c, rem = divmod(c - 1, 26)
        letters = chr(65 + rem) + letters
    return "%s%d" % (letters, r + 1)


def rgb(book, index):
    colour = book.colour_map.get(index)
    return None if colour is None else "%02X%02X%02X" % colour


def read_xls(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    sheet = book.sheet_by_index(0)
    kinds = {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number",
             xlrd.XL_CELL_BOOLEAN: "boolean", xlrd.XL_CELL_DATE: "date",
             xlrd.XL_CELL_BLANK: "blank", xlrd.XL_CELL_EMPTY: "empty"}
    cells = {}
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            xf = book.xf_list[cell.xf_index]
            font = book.font_list[xf.font_index]
            pattern = xf.background.fill_pattern
            cells[ref(r, c)] = {
                "type": kinds.get(cell.ctype, str(cell.ctype)),
                "value": cell.value,
                "format": book.format_map[xf.format_key].format_str,
                "hor": xf.alignment.hor_align,
                "back": rgb(book, xf.background.pattern_colour_index) if pattern else None,
                "font": rgb(book, font.colour_index),
            }
    return {"rows": sheet.nrows, "cells": cells}


NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
    "number": "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0",
}


def q(prefix, name):
    return "{%s}%s" % (NS[prefix], name)


def read_ods(path):
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("content.xml"))
        styles = ET.fromstring(z.read("styles.xml"))
    # Number styles stand in styles.xml or among the content's automatic styles.
    candidates = list(styles.iter()) + list(root.find("office:automatic-styles", NS))
    number_styles, cell_styles = {}, {}
    for st in candidates:
        name = st.get(q("style", "name"))
        if st.tag in (q("number", "number-style"), q("number", "date-style"),
                      q("number", "boolean-style")):
            number = st.find("number:number", NS)
            number_styles[name] = {
                "kind": st.tag.split("}")[1],
                "decimals": None if number is None else number.get(q("number", "decimal-places")),
                "grouping": None if number is None else number.get(q("number", "grouping")),
                "parts": [child.tag.split("}")[1] for child in st],
                "maps": {m.get(q("style", "condition")): m.get(q("style", "apply-style-name"))
                         for m in st.findall("style:map", NS)},
            }
    # A format with sections: the positive section tells the digits, the main one the zero.
    for style in number_styles.values():
        positive = number_styles.get(style["maps"].get("value()>0"), {})
        if positive:
            style["zero"] = "parts: " + ",".join(style["parts"])
            style["decimals"] = positive["decimals"]
            style["grouping"] = positive["grouping"]
    for st in root.find("office:automatic-styles", NS):
        name = st.get(q("style", "name"))
        if st.tag == q("style", "style"):
            cellp = st.find("style:table-cell-properties", NS)
            textp = st.find("style:text-properties", NS)
            parap = st.find("style:paragraph-properties", NS)
            cell_styles[name] = {
                "back": None if cellp is None else cellp.get(q("fo", "background-color")),
                "font": None if textp is None else textp.get(q("fo", "color")),
                "align": None if parap is None else parap.get(q("fo", "text-align")),
                "data": number_styles.get(st.get(q("style", "data-style-name"))),
            }
    table = root.find(".//table:table", NS)
    # A cell without a style of its own takes its column's default cell style.
    column_styles = []
    for column in table.iter(q("table", "table-column")):
        repeat = min(int(column.get(q("table", "number-columns-repeated"), "1")), 1024)
        column_styles += [column.get(q("table", "default-cell-style-name"))] * repeat
    cells, r = {}, 0
    for row in table.iter(q("table", "table-row")):
        repeat_rows = int(row.get(q("table", "number-rows-repeated"), "1"))
        c = 0
        for cell in row:
            repeat = int(cell.get(q("table", "number-columns-repeated"), "1"))
            kind = cell.get(q("office", "value-type"))
            if kind:
                name = cell.get(q("table", "style-name"))
                if name is None and c < len(column_styles):
                    name = column_styles[c]
                style = cell_styles.get(name, {})
                value = cell.get(q("office", "value")) or cell.get(q("office", "date-value")) \
                    or cell.get(q("office", "boolean-value"))
                text = "\n".join("".join(p.itertext()) for p in cell.findall("text:p", NS))
                for k in range(repeat):
                    cells[ref(r, c + k)] = {"type": kind, "value": value, "text": text,
                                            "style": style}
            c += repeat
        r += min(repeat_rows, 1000)
    return {"cells": cells}


def main():
    out = {}
    try:
        out["xls"] = read_xls(sys.argv[1])
        out["ods"] = read_ods(sys.argv[2])
    except Exception as e:  # the test shows what went wrong
        out = {"error": "%s: %s" % (type(e).__name__, e)}
    print(json.dumps(out))


main()
