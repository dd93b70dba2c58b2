"""Writes the per-item report's rows (tab-separated, from the benchmark) with openpyxl in
write-only mode, the way our writer lays them out: three heading lines, a wrapped and centred
header row, number formats, widths, frozen panes. Prints "<milliseconds> <peak kB>"."""
import resource
import sys
import time

from openpyxl import Workbook
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Alignment

TITLES = ["Broj isečka", "Tip transakcije", "Tip isečka", "PIB", "B.E.", "Datum i vreme",
          "Artikal", "Količina", "Cena", "Vrednost", "Porez"]
WIDTHS = [25, 15, 10, 13, 10, 20, 20, 15, 14, 16, 5]
NUMBERS = {7: "#,##0.000;-#,##0.000;\"\"", 8: "#,##0.00;-#,##0.00;\"\"",
           9: "#,##0.00;-#,##0.00;\"\""}


def main(tsv, out):
    rows = []
    with open(tsv, encoding="utf-8") as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            for i in NUMBERS:
                cells[i] = float(cells[i])
            rows.append(cells)

    start = time.perf_counter()
    wb = Workbook(write_only=True)
    ws = wb.create_sheet()
    for i, w in enumerate(WIDTHS):
        ws.column_dimensions[chr(ord("A") + i)].width = w
    ws.freeze_panes = "A5"
    for line in ("101234567 Radnja Đurđevak", "01.01.2024 08:00:00", "31.12.2024 20:00:00"):
        ws.append([line])
    header = []
    centred = Alignment(horizontal="center", vertical="center", wrap_text=True)
    for t in TITLES:
        c = WriteOnlyCell(ws, value=t)
        c.alignment = centred
        header.append(c)
    ws.append(header)
    for r in rows:
        out_row = list(r)
        for i, fmt in NUMBERS.items():
            c = WriteOnlyCell(ws, value=r[i])
            c.number_format = fmt
            out_row[i] = c
        ws.append(out_row)
    wb.save(out)
    elapsed = (time.perf_counter() - start) * 1000.0
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{elapsed:.1f} {peak}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
