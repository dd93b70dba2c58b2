#!/usr/bin/python3
"""The three reports of a journal made for the purpose, written as PDF by the real window's
code (paper_driver) and read back with poppler: pdftotext for the figures, pdftoppm for the
pixels.

    paper_check.py <paper_driver>
    paper_check.py <paper_driver> --journal <invoices> <scale> [<first counter>] [--bad]
    paper_check.py <paper_driver> --xlsx <invoices> <scale>

The journal: item names of one to six lines, product codes of 40 to 120 characters without
blanks, names with line breaks, empty and blank-only names, Cyrillic, diacritics, right-to-left
and CJK letters and one name of 10,000 characters (a row taller than a page). The item rows
are laid out here with the heights the driver measures, so that on most pages the row that
meets the page bottom is one of several lines, ending as close to the bottom as a line allows
or due to run past it by a line or more.

Checked: every item's quantity, price and amount once each in their columns; the amounts on
paper add up to the exact sum made here (decimal); the per-day report's subtotal rows and
the summary report's rows carry the sums made here; no page has anything drawn below the
bottom margin or right of the table, and no word of a cell lies past its column. With
VELDRA_KEEP_PNG set, some pages are kept there as PNG images.
"""
import collections
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from decimal import ROUND_HALF_UP, Decimal

CENT = Decimal("0.01")
FOUR = Decimal("0.0001")
SES = ["SE%06d" % k for k in range(1, 31)]
TYPES = ["Normal", "ProForma", "Copy", "Training", "Advance"]
WORDS = ["Hleb", "beli", "pšenični", "Čokolada", "tamna", "Šećer", "kristal", "Đurđevak",
         "mleko", "2,8%", "Кафа", "млевена", "Žuti", "sir", "ćevap", "domaći", "sa", "susamom"]
ODD = ["", "   ", "Prvi red\nDrugi red\nTreći red", "Хлеб „Сава“ ћирилица",
       "Čačak Šabac Đakovica Žabalj", "שלום עולם مرحبا", "中文 茶 漢字", "a\r\nb\tc"]
# A figure as a report shows it: decimal comma, points between thousands where grouped.
PDF_RE = re.compile(r"-?(?:\d{1,3}(?:\.\d{3})+|\d+),\d{2,3}")


def cents(x):
    return x.quantize(CENT, rounding=ROUND_HALF_UP)


def european(x, dec):
    """A number cell without grouping: decimal comma, blank for zero."""
    q = Decimal(1).scaleb(-dec)
    c = x.quantize(q, rounding=ROUND_HALF_UP)
    return "" if c == 0 else format(c, "f").replace(".", ",")


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def candidates(rng):
    """Item names of one to six lines and product codes, to be measured."""
    out = []
    for _ in range(400):
        out.append(" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 16))))
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./ŠĐČĆŽ"
    for _ in range(200):
        out.append("".join(rng.choice(alphabet) for _ in range(rng.randint(40, 120))))
    return out


def measure(driver, names, tmp):
    path = os.path.join(tmp, "names.txt")
    with open(path, "w", encoding="utf-8") as f:
        for n in names:
            f.write(n.replace("\n", "\\n") + "\n")
    out = subprocess.run([driver, "measure", path], capture_output=True, text=True,
                         timeout=120, check=True).stdout.splitlines()
    vals = [l.split("\t") for l in out]
    page = int(next(v[1] for v in vals if v[0] == "PAGE"))
    width = int(next(v[1] for v in vals if v[0] == "WIDTH"))
    line = int(next(v[1] for v in vals if v[0] == "LINE"))
    header = int(next(v[1] for v in vals if v[0] == "HEADER"))
    heights = [int(v[1]) for v in vals if v[0] == "H"]
    return page, width, line, header, heights


def compose(rng, names, heights, page, first_top, top, count):
    """Item names in report order: at each page's end, a row of several lines meets the
    bottom, either ending within a line of it or due to pass it."""
    by_h = collections.defaultdict(list)
    for n, h in zip(names, heights):
        by_h[h].append(n)
    hs = sorted(by_h)
    line = hs[0]
    seq, y, tight, crossing = [], first_top, 0, 0
    while len(seq) < count:
        room = page - y
        tall = [h for h in hs if h >= 2 * line]
        if room < 7 * line:
            # End the page: the tallest row of several lines that still fits (the page then
            # ends as close to its bottom as a line allows), or one that does not fit.
            fit = [h for h in tall if h <= room]
            if fit and rng.random() < 0.6:
                h = max(fit)
                tight += 1
            else:
                h = rng.choice([h for h in tall if h > room])
                crossing += 1
        else:
            h = rng.choice(hs)
        seq.append(rng.choice(by_h[h]))
        if y + h <= page:
            y += h
        else:
            y = top + h
    return seq, tight, crossing


def journal(path, rng, names):
    """Writes the journal; answers its items and the invoices' facts."""
    out = ['<?xml version="1.0" encoding="utf-8"?>', "<ArrayOfInvoice>"]
    items_all, facts = [], []
    i, k = 0, 0
    while k < len(names):
        i += 1
        n_items = min(rng.randint(1, 3), len(names) - k)
        se = rng.choice(SES)
        trans = "Refund" if rng.random() < 0.2 else "Sale"
        itype = rng.choice(TYPES) if rng.random() < 0.3 else "Normal"
        day = "%02d.%02d.2024" % (rng.randint(1, 28), rng.randint(1, 12))
        when = "%s. %d:%02d:%02d" % (day, rng.randint(0, 23), rng.randint(0, 59),
                                     rng.randint(0, 59))
        items = []
        for _ in range(n_items):
            k += 1
            qty = Decimal(k) / 1000 + Decimal(rng.randint(1, 9))
            price = Decimal(rng.randint(100, 9999999)) / 100
            amount = cents(qty * price)
            rate = 20 if rng.random() < 0.7 else 10
            items.append((names[k - 1], qty, price, amount, rate))
        gross = {r: sum((a for (_, _, _, a, rr) in items if rr == r), Decimal(0))
                 for r in (20, 10)}
        total = gross[20] + gross[10]
        tax = {r: (gross[r] / (6 if r == 20 else 11)).quantize(FOUR, rounding=ROUND_HALF_UP)
               for r in (20, 10) if gross[r]}
        number = "%s-%d" % (se, i)
        x = ["<Invoice><InvoiceNumber>%s</InvoiceNumber><TIN>101234567</TIN>" % number,
             "<RequestedBy>%s</RequestedBy>" % se,
             "<SDCTime_ServerTimeZone>%s</SDCTime_ServerTimeZone>" % when,
             "<TotalAmount>%s</TotalAmount><TransactionType>%s</TransactionType>"
             % (format(total, "f"), trans),
             "<InvoiceType>%s</InvoiceType><Items>" % itype]
        for (name, qty, price, amount, rate) in items:
            x.append("<Item><Name>%s</Name><Quantity>%s</Quantity>"
                     "<Labels><char>%s</char></Labels><UnitPrice>%s</UnitPrice>"
                     "<TotalAmount>%s</TotalAmount></Item>"
                     % (esc(name), format(qty, "f"), "1026" if rate == 20 else "1045",
                        format(price, "f"), format(amount, "f")))
        x.append("</Items><TaxItems>")
        for r, t in tax.items():
            x.append("<TaxItem><Amount>%s</Amount><Rate>%d.00</Rate></TaxItem>"
                     % (format(t, "f"), r))
        x.append("</TaxItems></Invoice>")
        out.append("".join(x))
        items_all += items
        sign = -1 if trans == "Refund" else 1
        T, V, N = sign * total, sign * tax.get(20, Decimal(0)), sign * tax.get(10, Decimal(0))
        osn_n = N * 10
        osn_v = T - V - N - osn_n
        facts.append((se, trans, itype, [T, osn_v, V, osn_v + V, osn_n, N, osn_n + N,
                                         Decimal(0)], day))
    out.append("</ArrayOfInvoice>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return items_all, facts


def pdf_pages(pdf):
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    return int(re.search(r"Pages:\s+(\d+)", info).group(1))


def words(pdf):
    """(page, xMin, yMin, xMax, yMax, text) of every word, in points."""
    html = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True,
                          text=True).stdout
    out, page = [], 0
    for l in html.splitlines():
        if "<page " in l:
            page += 1
        m = re.search(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">'
                      r"(.*)</word>", l)
        if m:
            out.append((page, float(m.group(1)), float(m.group(2)), float(m.group(3)),
                        float(m.group(4)), m.group(5).replace("&amp;", "&")
                        .replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')))
    return out


def layout_lines(pdf):
    return subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True,
                          text=True).stdout.splitlines()


def gray_pages(pdf, d):
    """Each page at 96 dpi (one pixel a device unit) as (width, height, bytes)."""
    subprocess.run(["pdftoppm", "-gray", "-r", "96", "-aa", "no", "-aaVector", "no", pdf,
                    os.path.join(d, "p")], check=True)
    for fn in sorted(os.listdir(d)):
        with open(os.path.join(d, fn), "rb") as f:
            data = f.read()
        m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+255\s", data)
        w, h = int(m.group(1)), int(m.group(2))
        yield w, h, data[m.end():]


def check_pixels(pdf, page_h, right, problems, keep, name):
    """Nothing below the page rect's bottom or right of `right` (device units from the page
    rect's left), in the 5 mm margins around the page rect."""
    origin = int(5 / 25.4 * 96)   # the page rect begins within pixel 18
    n = 0
    with tempfile.TemporaryDirectory() as d:
        for idx, (w, h, px) in enumerate(gray_pages(pdf, d)):
            n += 1
            bottom = origin + page_h + 1
            bad = [(x, y) for y in range(bottom + 1, h) for x in range(w) if px[y * w + x] < 200]
            if bad:
                problems.append("%s page %d: drawn below the bottom margin at %s"
                                % (name, idx + 1, bad[:3]))
            edge = origin + int(right) + 1
            bad = [(x, y) for x in range(edge + 1, w) for y in range(h) if px[y * w + x] < 200]
            if bad:
                problems.append("%s page %d: drawn right of the table at %s"
                                % (name, idx + 1, bad[:3]))
    if keep:
        for p in sorted({1, 2, 3, n // 2, n}):
            subprocess.run(["pdftoppm", "-png", "-r", "96", "-f", str(p), "-l", str(p),
                            "-singlefile", pdf, os.path.join(keep, "%s-%03d" % (name, p))],
                           check=True)
    return n


def numbers(text):
    return [Decimal(t.replace(".", "").replace(",", ".")) for t in PDF_RE.findall(text)]


# ---- a generated journal: every figure of the three reports against decimal sums -------------

def word_rows(pdf):
    """Each row of text of every page, as (page, texts left to right): words whose vertical
    centres lie within 3 points of the one before (a figure set smaller sits at its row's
    centre too)."""
    by_page = collections.defaultdict(list)
    for w in words(pdf):
        by_page[w[0]].append(w)
    out = []
    for page in sorted(by_page):
        row, last = [], None
        for w in sorted(by_page[page], key=lambda w: (w[2] + w[4]) / 2):
            c = (w[2] + w[4]) / 2
            if last is not None and c - last > 3:
                out.append((page, [x[5] for x in sorted(row, key=lambda x: x[1])]))
                row = []
            row.append(w)
            last = c
        if row:
            out.append((page, [x[5] for x in sorted(row, key=lambda x: x[1])]))
    return out


PLAIN_RE = re.compile(r"-?\d+,\d{2}")


def figures(texts):
    return tuple(Decimal(t.replace(",", ".")) for t in texts if PLAIN_RE.fullmatch(t))


def nonzero(sums):
    return tuple(cents(v) for v in sums if cents(v) != 0)


def keep_pages(pdf, pages, name, keep):
    for p in sorted(set(pages)):
        subprocess.run(["pdftoppm", "-png", "-r", "110", "-f", str(p), "-l", str(p),
                        "-singlefile", pdf, os.path.join(keep, "%s-%04d" % (name, p))],
                       check=True)


# A pixel of the report's page in points, and its left margin (5 mm) in points.
TO_PT, LEFT_PT = 0.75, 5 / 25.4 * 72


def detail_column(page_w):
    """The detail report's column edges in points (the widths NIZ2PDF gives its columns), and
    which column a word (as `words` gives it) begins in, None outside every column."""
    pct = [17, 7, 7, 9, 7, 13, 13, 8, 8, 9, 2]
    to_pt, left_pt = TO_PT, LEFT_PT
    edges, x = [], 0.0
    for p in pct:
        edges.append((left_pt + x * to_pt, left_pt + (x + p * page_w / 100) * to_pt))
        x += p * page_w / 100

    def column(w):
        return next((i for i, e in enumerate(edges) if e[0] - 1 <= w[1] < e[1] - 1), None)
    return edges, column


def exact_sums(ex, facts, day_of):
    """The per-day report's and the summary's sums, made here from the generated invoices:
    per (element, transaction, invoice type), per (day, element, types), per (types), and the
    total."""
    per_row, per_day, per_type = {}, {}, {}
    for f in (f for f in facts if f[4]):
        split = ex.split(*f[5:9])
        for d, k in ((per_row, (f[1], f[2], f[3])),
                     (per_day, (day_of[f[0]], f[1], f[2], f[3])),
                     (per_type, (f[2], f[3]))):
            acc = d.setdefault(k, [Decimal(0)] * 8)
            for j in range(8):
                acc[j] += split[j]
    total = [sum((r[j] for r in per_row.values()), Decimal(0)) for j in range(8)]
    return per_row, per_day, per_type, total


def journal_items(path):
    """(invoice number, unit price, amount) of every item of a generated journal, read back from
    the file (the generator does not keep its items)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    out = []
    for inv in re.findall(r"<Invoice>.*?</Invoice>", text, re.S):
        number = re.search(r"<InvoiceNumber>(.*?)<", inv).group(1)
        for item in re.findall(r"<Item>.*?</Item>", inv, re.S):
            price = re.search(r"<UnitPrice>(.*?)</UnitPrice>", item).group(1)
            amount = re.search(r"<TotalAmount>(.*?)</TotalAmount>", item).group(1)
            out.append((number, Decimal(price), Decimal(amount)))
    return out


def run_reports(args, problems):
    """Runs the driver's report mode; answers the three files it wrote (detail, per-day,
    summary), or None after printing what it said. Its message boxes are problems."""
    run = subprocess.run(args, capture_output=True, text=True, timeout=1500)
    out = [l.split("\t") for l in run.stdout.splitlines()]
    problems += ["message: " + "\t".join(l[1:]) for l in out if l[0] == "MESSAGE"]
    files = [l[1] for l in out if l[0] == "OPENED"]
    if run.returncode != 0 or len(files) != 3 or len(set(files)) != 3:
        print(run.stdout[-3000:], run.stderr[-3000:])
        return None
    return files


def journal_check(driver, count, scale, first, bad):
    """A journal made by exact_check's generator (amounts x scale, counters from first; with
    bad, amounts at the stored table's limits, negative totals, odd names and a firm name of
    10,000 characters) written as the three PDFs; every figure read back and compared."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import exact_check as ex
    keep = os.environ.get("VELDRA_KEEP_PNG")
    rng = random.Random(29 + count + scale)
    problems = []
    # Item names of one to six words and one word of 60 letters; with bad, names of digits
    # only and a name of 30 bytes of Cyrillic.
    names = [" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 6))) for _ in range(40)]
    names.append("Neprelomivareckojajedugackasezdesetslovaubezjednograzmakaaa"[:59] + "Ž")
    extremes, firm = (), None
    if bad:
        names += ["12345678901234567890123456789", "4006381333931", "Ћевапчићилепиња"]
        # The largest sale and refund the invoice table stores, refunds outweighing sales.
        extremes = [("Sale", "99999999999.99")] * 2 + [("Refund", "9999999999.99")] * 25
        firm = "101234567 " + ("Radnja Đurđevak " * 700)[:9990]
    with tempfile.TemporaryDirectory() as tmp:
        page, page_w, _, _, _ = measure(driver, [], tmp)
        path = os.path.join(tmp, "žurnal.xml")
        days = []
        facts = ex.generate(path, count, rng, scale=scale, first=first,
                            names=[esc(n) for n in names], days=days, extremes=extremes,
                            digits_first=first > 1)
        day_of = dict(days)
        args = [driver, "report", path, tmp]
        if firm:
            with open(os.path.join(tmp, "firma.txt"), "w", encoding="utf-8") as f:
                f.write(firm)
            args.append(os.path.join(tmp, "firma.txt"))
        pdfs = run_reports(args, problems)
        if not pdfs:
            return 1
        detail, saldo, table = pdfs
        for pdf in pdfs:
            if "*" in "\n".join(layout_lines(pdf)):
                problems.append("%s: asterisks on paper" % os.path.basename(pdf))

        per_row, per_day, per_type, total = exact_sums(ex, facts, day_of)
        largest = max(abs(v) for r in per_row.values() for v in r)

        # ---- summary ("Tabelu..."): every row and the total -----------------------------
        got = collections.Counter()
        pages_of = {}
        for pg, texts in word_rows(table):
            nums = figures(texts)
            if nums:
                got[nums] += 1
                pages_of.setdefault(nums, pg)
        want_rows = collections.Counter(nonzero(r) for r in per_row.values())
        want_rows[nonzero(total)] += 1
        if got != want_rows:
            problems.append("summary rows: missing %s, extra %s"
                            % (list(want_rows - got)[:3], list(got - want_rows)[:3]))
        big_pages = [pages_of.get(nonzero(total), 1)]

        # ---- per day: day rows and both kinds of subtotal ------------------------------
        got_day, got_se, got_type = (collections.Counter(), collections.Counter(),
                                     collections.Counter())
        for pg, texts in word_rows(saldo):
            nums = figures(texts)
            if not nums:
                continue
            if re.fullmatch(r"\d\d\.\d\d\.\d{4}", texts[0]):
                got_day[(tuple(texts[:4]), nums)] += 1
            elif texts[0] == "zbir" and texts[1] in ex.SES:
                got_se[(tuple(texts[1:4]), nums)] += 1
                if max(abs(n) for n in nums) == cents(largest):
                    big_pages.append(pg)
            elif texts[0] == "zbir":
                got_type[(tuple(texts[1:3]), nums)] += 1
        checks = ((got_day, per_day, "day rows"), (got_se, per_row, "subtotals per element"),
                  (got_type, per_type, "subtotals per type"))
        for found, sums, what in checks:
            want = collections.Counter((k, nonzero(v)) for k, v in sums.items())
            if found != want:
                problems.append("per-day %s: %d missing %s, %d extra %s"
                                % (what, sum((want - found).values()), list(want - found)[:2],
                                   sum((found - want).values()), list(found - want)[:2]))

        # ---- detail: every amount once in its column, the sum exact; invoice numbers whole
        edges, column = detail_column(page_w)

        ws = words(detail)
        amounts, numbers, broken = collections.Counter(), [], 0
        top_amount, top_page = Decimal(0), 1
        for w in sorted(ws, key=lambda w: (w[0], w[2], w[1])):
            c = column(w)
            # The tax label right after an amount may run into the same word.
            m = PLAIN_RE.match(w[5])
            if c == 9 and m:
                amounts[m.group(0)] += 1
                v = Decimal(m.group(0).replace(",", "."))
                if v > top_amount:
                    top_amount, top_page = v, w[0]
            elif c == 0 and re.fullmatch(r"[A-Z0-9-]+", w[5]):
                if numbers and numbers[-1].endswith("-"):
                    numbers[-1] += w[5]
                    broken += 1
                elif "-" in w[5]:   # the TIN of the heading lines is no invoice number
                    numbers.append(w[5])
        want_amounts, want_numbers = collections.Counter(), collections.Counter()
        for number, _, amount in journal_items(path):
            want_amounts[european(amount, 2)] += 1
            want_numbers[number] += 1
        if amounts != want_amounts:
            problems.append("detail amounts: %d missing %s, %d extra %s"
                            % (sum((want_amounts - amounts).values()),
                               list(want_amounts - amounts)[:3],
                               sum((amounts - want_amounts).values()),
                               list(amounts - want_amounts)[:3]))
        paper_sum = sum((Decimal(t.replace(",", ".")) * n for t, n in amounts.items()),
                        Decimal(0))
        exact_sum = sum((Decimal(t.replace(",", ".")) * n for t, n in want_amounts.items()),
                        Decimal(0))
        if paper_sum != exact_sum:
            problems.append("detail amounts add up to %s on paper, %s exact"
                            % (paper_sum, exact_sum))
        got_numbers = collections.Counter(numbers)
        if got_numbers != want_numbers:
            problems.append("invoice numbers: %d missing %s, %d extra %s"
                            % (sum((want_numbers - got_numbers).values()),
                               list(want_numbers - got_numbers)[:3],
                               sum((got_numbers - want_numbers).values()),
                               list(got_numbers - want_numbers)[:3]))
        raw = re.sub(r"\s", "", subprocess.run(["pdftotext", "-raw", detail, "-"],
                                               capture_output=True, text=True).stdout)
        for n in names:
            if re.sub(r"\s", "", n) not in raw:
                problems.append("detail: name %r not whole" % n)
        if firm:
            heading = re.sub(r"\s", "", "\n".join(layout_lines(table)))
            if re.sub(r"\s", "", firm) not in heading:
                problems.append("summary: the firm name is not whole on paper")
        # Nothing drawn in the margins (read pixel by pixel: the smaller journals only).
        for pdf, name in ((detail, "detaljno"), (saldo, "saldo"), (table, "tabelu")):
            if count <= 2000:
                check_pixels(pdf, page, page_w, problems, None, name)
        if keep:
            keep_pages(table, big_pages[:1], "tabelu-x%d" % scale, keep)
            keep_pages(saldo, big_pages[1:3], "saldo-x%d" % scale, keep)
            keep_pages(detail, [top_page], "detaljno-x%d" % scale, keep)
    print("%d invoices x%d from counter %d: total %s (largest row figure %s); summary %d rows, "
          "per-day %d day rows; detail %d amounts adding up to %s, %d invoice numbers "
          "broken at a hyphen; files %s"
          % (count, scale, first, cents(total[0]), cents(largest), sum(want_rows.values()),
             sum(got_day.values()), sum(amounts.values()), paper_sum, broken,
             [os.path.basename(p) for p in pdfs]))
    for p in problems[:40]:
        print("PROBLEM", p)
    return 1 if problems else 0


# ---- the three reports as workbooks, printed by LibreOffice ------------------------------------

# The reports' columns as the accountant's forms give them: title, type, width, decimals.
STOPE = ["Osnovica\nopšte\nstope", "PDV\nopšte\nstope", "Ukupno\nopšte\nstope",
         "Osnovica\nposebne\nstope", "PDV\nposebne\nstope", "Ukupno\nposebne\nstope",
         "Oslobođeno\nPDV-a"]
SUMMARY_COLS = [("B.E.", "C", 10, 0), ("", "C", 15, 0), ("Ukupno", "N", 12, 2)] + \
    [(t, "N", 12, 2) for t in STOPE]
SALDO_COLS = [("Datum", "D", 10, 0), ("B.E.", "C", 10, 0), ("Tip transakcije", "C", 10, 0),
              ("Tip isečka", "C", 10, 0)] + SUMMARY_COLS[2:]
DETAIL_COLS = [("Broj isečka", "C", 25, 0), ("Tip transakcije", "C", 10, 0),
               ("Tip isečka", "C", 10, 0), ("PIB", "C", 13, 0), ("B.E.", "C", 10, 0),
               ("Datum i vreme", "C", 20, 0), ("Artikal", "C", 20, 0),
               ("Količina", "N", 12, 3), ("Cena", "N", 12, 2), ("Vrednost", "N", 14, 2),
               ("Porez", "C", 3, 0)]
# A figure as LibreOffice prints "#,##0.00" in the C locale.
SHEET_RE = re.compile(r"-?\d{1,3}(?:,\d{3})*\.\d{2,3}")


def shown(x, dec):
    """A figure rounded to its decimals as the number format shows it: grouped thousands, a minus
    sign, blank for 0."""
    x = x.quantize(Decimal(1).scaleb(-dec), rounding=ROUND_HALF_UP)
    return "" if x == 0 else "{:,.{}f}".format(x, dec)


def office():
    found = shutil.which("soffice") or shutil.which("libreoffice")
    if not found and os.environ.get("VELDRA_REQUIRE_OFFICE"):
        print("PROBLEM the office (libreoffice-calc-nogui) is required here but not installed")
        sys.exit(1)
    if not found:
        print("no office installed (libreoffice-calc-nogui): the workbooks are not printed")
        sys.exit(77)
    return found


def print_workbooks(books, tmp):
    """Each workbook converted to PDF by LibreOffice headless, in the C locale, with a profile
    of its own; answers the PDFs' paths."""
    out = os.path.join(tmp, "pdf")
    env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
    env.pop("LANGUAGE", None)
    subprocess.run([office(), "-env:UserInstallation=file://" + os.path.join(tmp, "profile"),
                    "--headless", "--convert-to", "pdf", "--outdir", out] + books,
                   capture_output=True, timeout=1200, env=env)
    return [os.path.join(out, os.path.splitext(os.path.basename(b))[0] + ".pdf") for b in books]


def sheet_check(book, cols, problems, keep_own_widths):
    """Widths and the header row of a report's workbook, read back with openpyxl; answers the
    rows below the header as lists of values."""
    import openpyxl
    from openpyxl.utils import get_column_letter
    name = os.path.basename(book)
    ws = openpyxl.load_workbook(book).active
    rows = [[c.value for c in r] for r in ws.iter_rows(min_row=5)]
    for i, (title, kind, duz, dec) in enumerate(cols):
        first = len(title.split("\n")[0].encode())
        own = max(duz + dec if kind == "N" else 10 if kind == "D" else duz, first)
        texts = [len(r[i].encode()) for r in rows if isinstance(r[i], str)]
        figures = [len(shown(Decimal(repr(r[i])), dec)) for r in rows
                   if isinstance(r[i], (int, float)) and kind == "N"]
        own = max([own] + texts)
        want = max([own] + figures)
        letter = get_column_letter(i + 1)
        got = ws.column_dimensions[letter].width
        if int(got) != want:
            problems.append("%s column %s %r: width %s, %d wanted" % (name, letter, title, got,
                                                                      want))
        if keep_own_widths and want != own:
            problems.append("%s column %s %r: a figure of %d characters in a journal x1"
                            % (name, letter, title, want))
        # Every line of a title fits its column whole: a title takes as many lines as it has.
        if any(len(line) > want for line in title.split("\n")):
            problems.append("%s column %s: a title line wider than the column" % (name, letter))
    lines = max(t.count("\n") + 1 for (t, _, _, _) in cols)
    height = ws.row_dimensions[4].height
    # The default font's line is 15 points; a row of one line keeps the default height.
    if (height or 15) < 15 * lines:
        problems.append("%s header row %s points high for %d lines" % (name, height, lines))
    return rows


def paper_overlaps(pdf, problems):
    """No title line printed over a figure: on each page, the last lines of the titles
    ("stope", "PDV-a") end above every figure."""
    by_page = collections.defaultdict(list)
    for w in words(pdf):
        by_page[w[0]].append(w)
    for page, ws in sorted(by_page.items()):
        last = [w for w in ws if w[5] in ("stope", "PDV-a")]
        figs = [w for w in ws if SHEET_RE.fullmatch(w[5])]
        if last and figs and max(w[4] for w in last) > min(w[2] for w in figs):
            problems.append("%s page %d: a title line at %.1f over a figure at %.1f"
                            % (os.path.basename(pdf), page, max(w[4] for w in last),
                               min(w[2] for w in figs)))


def xlsx_check(driver, count, scale):
    """A journal made by exact_check's generator (every amount x scale; at scales above 1, two
    sales and a refund at the stored table's limits as well) written as the three workbooks:
    every value against exact sums (openpyxl), widths and the header row's height, and every
    figure LibreOffice prints, none of them "###"."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import exact_check as ex
    keep = os.environ.get("VELDRA_KEEP_PNG")
    rng = random.Random(34 + count + scale)
    problems = []
    extremes = [("Sale", "99999999999.99")] * 2 + [("Refund", "9999999999.99")] \
        if scale > 1 else ()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "žurnal.xml")
        days = []
        facts = ex.generate(path, count, rng, scale=scale, days=days, extremes=extremes)
        books = run_reports([driver, "xlsx", path, tmp], problems)
        if not books:
            return 1
        detail, saldo, table = books
        per_row, per_day, per_type, total = exact_sums(ex, facts, dict(days))
        items = journal_items(path)
        keep_own = scale == 1

        def sums(row):
            return tuple(cents(Decimal(repr(v))) if isinstance(v, (int, float)) else v
                         for v in row[-8:])

        def exact(s):
            return tuple(cents(v) if cents(v) != 0 else 0 for v in s)

        # ---- values, widths and the header row (openpyxl) ----------------------------------
        rows = sheet_check(table, SUMMARY_COLS, problems, keep_own)
        want = collections.Counter((k[0], exact(v)) for k, v in per_row.items())
        want[("", exact(total))] += 1
        got = collections.Counter((r[0] or "", sums(r)) for r in rows)
        if rows[-1][1] != "Ukupno" or got != want:
            problems.append("summary rows: missing %s, extra %s"
                            % (list(want - got)[:2], list(got - want)[:2]))
        rows = sheet_check(saldo, SALDO_COLS, problems, keep_own)
        want = collections.Counter(((k[0],) + k[1:], exact(v)) for k, v in per_day.items())
        want.update((("zbir",) + k, exact(v)) for k, v in per_row.items())
        want.update((("", "zbir") + k, exact(v)) for k, v in per_type.items())
        got = collections.Counter((tuple(t or "" for t in r[:4]), sums(r)) for r in rows)
        if got != want:
            problems.append("per-day rows: missing %s, extra %s"
                            % (list(want - got)[:2], list(got - want)[:2]))
        rows = sheet_check(detail, DETAIL_COLS, problems, keep_own)
        want = collections.Counter((n, p, a) for (n, p, a) in items)
        got = collections.Counter((r[0], cents(Decimal(repr(r[8]))), cents(Decimal(repr(r[9]))))
                                  for r in rows)
        if got != want:
            problems.append("detail items: missing %s, extra %s"
                            % (list(want - got)[:2], list(got - want)[:2]))

        # ---- on paper: every figure printed, exact, and none as "###" ----------------------
        want_figures = {
            table: [shown(v, 2) for r in list(per_row.values()) + [total] for v in r],
            saldo: [shown(v, 2) for d in (per_day, per_row, per_type) for r in d.values()
                    for v in r],
            detail: [shown(Decimal(1), 3) for _ in items] +
                    [shown(x, 2) for (_, p, a) in items for x in (p, a)]}
        pdfs = print_workbooks(books, tmp)
        for book, pdf, kind in zip(books, pdfs, ("detaljno", "saldo", "tabelu")):
            name = os.path.basename(book)
            if not os.path.exists(pdf):
                problems.append("LibreOffice made no PDF of %s" % name)
                continue
            text = "\n".join(layout_lines(pdf))
            if "#" in text:
                problems.append("%s on paper: %d cells of \"###\"" % (name, text.count("###")))
            got = collections.Counter(t for t in text.split() if SHEET_RE.fullmatch(t))
            want = collections.Counter(f for f in want_figures[book] if f)
            if got != want:
                problems.append("%s on paper: %d figures missing %s, %d extra %s"
                                % (name, sum((want - got).values()), list(want - got)[:3],
                                   sum((got - want).values()), list(got - want)[:3]))
            paper_overlaps(pdf, problems)
            if keep:
                keep_pages(pdf, [1, 2], "xlsx-x%d-%s" % (scale, kind), keep)
        figures_all = [Decimal(f.replace(",", "")) for f in want_figures[table] +
                       want_figures[saldo] if f]
        if scale > 1 and (max(figures_all) < Decimal("1e11") or
                          min(v for r in per_row.values() for v in r) > Decimal("-1e9")):
            problems.append("the journal must reach sums of hundreds of thousands of millions "
                            "and subtotals below -1,000,000,000")
    print("%d invoices x%d: total %s; largest figure %s, lowest %s; workbooks %s"
          % (count, scale, cents(total[0]), max(figures_all), min(figures_all),
             [os.path.basename(b) for b in books]))
    for p in problems[:40]:
        print("PROBLEM", p)
    return 1 if problems else 0


def main():
    driver = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == "--xlsx":
        return xlsx_check(driver, int(sys.argv[3]), int(sys.argv[4]))
    if len(sys.argv) > 2 and sys.argv[2] == "--journal":
        count, scale = int(sys.argv[3]), int(sys.argv[4])
        first = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5] != "--bad" else 1
        return journal_check(driver, count, scale, first, "--bad" in sys.argv)
    keep = os.environ.get("VELDRA_KEEP_PNG")
    rng = random.Random(22)
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        cands = candidates(rng)
        page, page_w, line, header, heights = measure(driver, cands, tmp)
        first_top = 3 * line + header
        seq, tight, crossing = compose(rng, cands, heights, page, first_top, header, 1500)
        # Odd texts, and a name taller than a page, after the composed pages.
        long_name = " ".join(rng.choice(WORDS) for _ in range(1400))[:10000]
        seq += ODD + [long_name] + ["Posle dugačkog"]
        path = os.path.join(tmp, "žurnal papir.xml")
        items, facts = journal(path, rng, seq)
        run = subprocess.run([driver, "report", path, tmp], capture_output=True, text=True,
                             timeout=500)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        out = [l.split("\t") for l in run.stdout.splitlines()]
        problems += ["message: " + "\t".join(l[1:]) for l in out if l[0] == "MESSAGE"]
        pdfs = [l[1] for l in out if l[0] == "OPENED"]
        if len(pdfs) != 3:
            print(run.stdout, run.stderr)
            return 1
        detail, saldo, table = pdfs

        # ---- detail: every figure once, in its column; amounts add up ---------------------
        ws = words(detail)
        to_pt, left_pt = TO_PT, LEFT_PT
        edges, column = detail_column(page_w)

        # A figure is the word that begins in its column (a tax label right after an amount
        # may run into the same word).
        got = {k: collections.Counter() for k in ("Količina", "Cena", "Vrednost")}
        for w in ws:
            m = PDF_RE.match(w[5])
            c = column(w)
            if m and c in (7, 8, 9):
                got[("Količina", "Cena", "Vrednost")[c - 7]][m.group(0)] += 1
        want = {"Količina": collections.Counter(european(i[1], 3) for i in items),
                "Cena": collections.Counter(european(i[2], 2) for i in items),
                "Vrednost": collections.Counter(european(i[3], 2) for i in items)}
        for k in want:
            if got[k] != want[k]:
                miss = want[k] - got[k]
                extra = got[k] - want[k]
                problems.append("detail %s: %d missing %s, %d extra %s"
                                % (k, sum(miss.values()), list(miss)[:5],
                                   sum(extra.values()), list(extra)[:5]))
        paper_sum = sum((Decimal(t.replace(",", ".")) * n for t, n in got["Vrednost"].items()),
                        Decimal(0))
        exact_sum = sum((i[3] for i in items), Decimal(0))
        if paper_sum != exact_sum:
            problems.append("detail amounts on paper add up to %s, exact %s"
                            % (paper_sum, exact_sum))
        # No word past its column's right edge (the heading lines above the table aside).
        heading_pt = left_pt + 3 * line * to_pt
        for w in ws:
            if w[0] == 1 and w[2] < heading_pt:
                continue
            c = column(w)
            # The number and the tax label of neighbouring cells can read as one word.
            end = w[3] if not PDF_RE.match(w[5]) or c != 9 else edges[9][1]
            if c is None or end > edges[c][1] + 0.75:
                problems.append("detail page %d: word %r at %.1f-%.1f past its column %s"
                                % (w[0], w[5][:30], w[1], w[3], c))
        text = "\n".join(layout_lines(detail))
        for n in ("Posle dugačkog", "Đurđevak", "Хлеб", "中文", "茶"):
            if n.split()[0] not in text:
                problems.append("detail: %r not found" % n)

        # ---- per-day subtotals ------------------------------------------------------------
        per_day, per_se, per_type = {}, {}, {}
        for (se, trans, itype, s, day) in facts:
            d = per_day.setdefault((day, se, trans, itype), [Decimal(0)] * 8)
            a = per_se.setdefault((se, trans, itype), [Decimal(0)] * 8)
            b = per_type.setdefault((trans, itype), [Decimal(0)] * 8)
            for j in range(8):
                d[j] += s[j]
                a[j] += s[j]
                b[j] += s[j]
        found_day, found_se, found_type = (collections.Counter(), collections.Counter(),
                                           collections.Counter())
        for l in layout_lines(saldo):
            parts = l.split()
            nums = tuple(numbers(l))
            if (len(parts) > 4 and re.fullmatch(r"\d\d\.\d\d\.\d{4}", parts[0])
                    and parts[1].startswith("SE")):
                found_day[(parts[0], parts[1], parts[2], parts[3], nums)] += 1
            if "zbir" not in parts:
                continue
            if parts[0] == "zbir" and parts[1].startswith("SE"):
                found_se[(parts[1], parts[2], parts[3], nums)] += 1
            else:
                found_type[(parts[1], parts[2], nums)] += 1
        want_se = collections.Counter(
            (k[0], k[1], k[2], tuple(cents(v) for v in s if cents(v) != 0))
            for k, s in per_se.items())
        want_type = collections.Counter(
            (k[0], k[1], tuple(cents(v) for v in s if cents(v) != 0))
            for k, s in per_type.items())
        want_day = collections.Counter(
            (k[0], k[1], k[2], k[3], tuple(cents(v) for v in s if cents(v) != 0))
            for k, s in per_day.items())
        if found_day != want_day:
            problems.append("per-day rows: %d missing %s, %d extra"
                            % (sum((want_day - found_day).values()),
                               list(want_day - found_day)[:3],
                               sum((found_day - want_day).values())))
        if found_se != want_se:
            problems.append("per-day subtotals per element: %d missing %s"
                            % (sum((want_se - found_se).values()), list(want_se - found_se)[:3]))
        if found_type != want_type:
            problems.append("per-day subtotals per type: missing %s"
                            % list(want_type - found_type)[:3])

        # ---- summary: every row of sums -------------------------------------------------------
        want_rows = collections.Counter(tuple(cents(v) for v in s if cents(v) != 0)
                                        for s in per_se.values())
        total = [sum((s[j] for s in per_se.values()), Decimal(0)) for j in range(8)]
        want_rows[tuple(cents(v) for v in total if cents(v) != 0)] += 1
        got_rows = collections.Counter(tuple(numbers(l)) for l in layout_lines(table)
                                       if numbers(l))
        if got_rows != want_rows:
            problems.append("summary rows: missing %s, extra %s"
                            % (list(want_rows - got_rows)[:3], list(got_rows - want_rows)[:3]))

        # ---- pixels -------------------------------------------------------------------------
        pages = {}
        for pdf, name in ((detail, "detaljno"), (saldo, "saldo"), (table, "tabelu")):
            pages[name] = check_pixels(pdf, page, page_w, problems, keep, name)
    print("%d item rows (%d rows of several lines end within a line of a page bottom, %d were "
          "due to pass it), pages: %s; exact sum of amounts %s; per-day report: %d day rows, "
          "%d + %d subtotal rows; summary: %d rows"
          % (len(items), tight, crossing, pages, exact_sum, sum(want_day.values()),
             sum(want_se.values()), sum(want_type.values()), sum(want_rows.values())))
    for p in problems[:40]:
        print("PROBLEM", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
