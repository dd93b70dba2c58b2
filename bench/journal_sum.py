#!/usr/bin/env python3
"""Reads a fiscal journal with ElementTree and sums the invoice totals per secure element,
transaction type and invoice type (refunds negative). The anchor of the journal load benchmark:
a plain script that parses the same file and does the same sums, without storing anything."""
import sys
import xml.etree.ElementTree as ET
from decimal import Decimal


def main(path):
    sums = {}
    root = ET.parse(path).getroot()
    for inv in root.iter("Invoice"):
        se = (inv.findtext("RequestedBy") or "").strip()
        trans = (inv.findtext("TransactionType") or "").strip()
        kind = (inv.findtext("InvoiceType") or "").strip()
        total = Decimal((inv.findtext("TotalAmount") or "0").strip() or "0")
        if trans == "Refund":
            total = -total
        key = (se, trans, kind)
        sums[key] = sums.get(key, Decimal(0)) + total
    for key in sorted(sums):
        print("\t".join(key), sums[key])


if __name__ == "__main__":
    main(sys.argv[1])
