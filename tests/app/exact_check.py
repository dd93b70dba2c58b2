#!/usr/bin/python3
"""Generates a journal of N invoices, loads it with the journal driver (the real main window,
headless) and checks, against an exact decimal calculation made here, every cell of the
summary table, the header total, every FISKALNI row (read back with python3-dbf) and that no
column of the table is too narrow for its texts.

    exact_check.py <journal_driver> <invoices> [--nested | --placement P]
                   [--prekid grouping|reading]

With "--nested" the invoices are nested in one another (mostly each inside the one before, at
any place of it: among its header elements, in its item list, in its tax list, in a wrapper),
and the expected figures come from walking each invoice's elements in document order, the
invoices inside it included, as the journal's rules say, before each inner invoice is read again
on its own.

With "--placement after-taxes|between-items|in-items" the journal is one chain of invoices, each
inside the one before it at that place, and the expected figures come from a second walker of
this script that finds each value as the last element of its kind that the walk of the invoice
reads, without walking each invoice again (for journals of tens of megabytes); with "--nested"
the two walkers must agree.

With "--prekid" the driver first presses "Prekid" in the grouping loop (a third of the way) or
in the reading loop (a few megabytes in). A stop in the grouping loop must leave the table of
exactly the invoices grouped before it, say so in one box naming how many of the file's
invoices that is, and store just those; a stop in the reading loop leaves nothing. Then every
report action must refuse in the words that name the stop, writing nothing, and the same file
loaded again must come out exact, as without a stop.

The calculation follows the rules of the VAT split as the accountant states them, written
anew here: signs, rate-20 and rate-10 taxes, the exempt part (the whole total when the only
other rate is 0; items labelled G or A, else what the taxed rates leave, when rate 0 sits
beside a taxed rate), amounts read to four decimals half away from zero, every figure rounded
once to the cent, half away from zero, where it is shown or stored.
"""
import os
import random
import resource
import subprocess
import sys
import tempfile
from decimal import ROUND_HALF_UP, Decimal

CENT = Decimal("0.01")
FOUR = Decimal("0.0001")
SES = ["AB12CD34", "EF56GH78", "IJ90KL12", "MN34OP56", "QR78ST90"]
TYPES = [("Normal", "0", "Promet"), ("ProForma", "1", "Predračun"), ("Copy", "2", "Kopija"),
         ("Training", "3", "Obuka"), ("Advance", "4", "Avans")]
TRANS = {"Sale": ("0", "Prodaja "), "Refund": ("1", "Refundacija ")}
NAMES = ["Hleb &amp; kifla", "Mleko 2,8%", "Čokolada &lt;tamna&gt;", "Кафа &#1084;левена",
         "Šećer"]
LABELS = {20: "1026", 10: "1045"}
EXEMPT_LABELS = ["1040", "1043"]


def cents(x):
    return x.quantize(CENT, rounding=ROUND_HALF_UP)


def money_text(m):
    """A plain amount as the journal writes it; some carry four or five decimals."""
    return format(m, "f")


def generate(path, count, rng, scale=1, first=1, names=None, days=None, extremes=(),
             digits_first=False):
    """Writes the journal; answers the invoices as (number, se, trans, type, grouped, T, V, N, E).

    scale multiplies every item amount; invoice counters begin at first; names (XML text)
    replace the item names; days, when given, receives (number, "dd.mm.yyyy") of each invoice;
    extremes lists (transaction type, amount) of invoices put first, each of one item taxed at
    the general rate (amounts at the limits of the stored invoice table); with digits_first the
    number's middle part begins with digits ("AB12CD34-34CD12AB-100001"), so that no hyphen
    of it is a place where a line breaks by the usual rules of text."""
    out = ['<?xml version="1.0" encoding="utf-8"?>', "<ArrayOfInvoice>"]
    facts = []
    for i in range(1, count + 1):
        se = rng.choice(SES)
        trans = "Refund" if rng.random() < 0.15 else "Sale"
        extreme = extremes[i - 1] if i <= len(extremes) else None
        if extreme:
            trans = extreme[0]
        itype = "Normal" if rng.random() < 0.8 else rng.choice(TYPES)[0]
        kind = rng.random()
        # The rates of the items: taxed only, exempt only, or mixed.
        if kind < 0.55:
            rates = [rng.choice([20, 20, 10]) for _ in range(rng.randint(1, 4))]
        elif kind < 0.65:
            rates = [0] * rng.randint(1, 3)
        else:
            rates = [rng.choice([20, 10, 0]) for _ in range(rng.randint(2, 5))]
            if 0 not in rates:
                rates[0] = 0
        if extreme:
            rates = [20]
        unlabelled = rng.random() < 0.1
        items = []
        for r in rates:
            amount = Decimal(rng.randint(1, 180000)) / 100 * scale
            if extreme:
                amount = Decimal(extreme[1])
            label = None if unlabelled else (LABELS[r] if r else rng.choice(EXEMPT_LABELS))
            items.append((rng.choice(names or NAMES), r, amount, label))
        gross = {r: sum((a for (_, rr, a, _) in items if rr == r), Decimal(0)) for r in (20, 10, 0)}
        total = gross[20] + gross[10] + gross[0]
        taxes = []
        for r, div in ((20, 6), (10, 11)):
            if gross[r]:
                t = gross[r] / div
                # Mostly four decimals (half cents and below); now and then five, which the
                # reader rounds half away from zero.
                t = t.quantize(Decimal("0.00001") if rng.random() < 0.02 else FOUR,
                               rounding=ROUND_HALF_UP)
                taxes.append((t, r))
        if gross[0] or (0 in rates):
            taxes.append((Decimal("0.00"), 0))
        rng.shuffle(taxes)
        grouped = rng.random() >= 0.01
        day = rng.randint(1, 28)
        when = "%02d.%02d.2024.%s%d:%02d:%02d" % (day, rng.randint(1, 12),
                                                  " " if grouped else "T",
                                                  rng.randint(0, 23), rng.randint(0, 59),
                                                  rng.randint(0, 59))
        middle = se[6:] + se[4:6] + se[2:4] + se[:2] if digits_first else se
        number = "%s-%s-%d" % (se, middle, i + first - 1)
        if days is not None:
            days.append((number, when[:10] if grouped else None))
        x = ["  <Invoice>", "    <InvoiceNumber>%s</InvoiceNumber>" % number,
             "    <TIN>101234567</TIN>", "    <RequestedBy>%s</RequestedBy>" % se,
             "    <SDCTime_ServerTimeZone>%s</SDCTime_ServerTimeZone>" % when,
             "    <TotalAmount>%s</TotalAmount>" % money_text(total),
             "    <TransactionType>%s</TransactionType>" % trans,
             "    <InvoiceType>%s</InvoiceType>" % itype,
             "    <Payments><Payment><Amount>%s</Amount></Payment></Payments>" % money_text(total),
             "    <Items>"]
        for (name, r, amount, label) in items:
            x.append("      <Item><Name>%s</Name><Quantity>1.000</Quantity>" % name)
            if label:
                x.append("        <Labels><char>%s</char></Labels>" % label)
            x.append("        <UnitPrice>%s</UnitPrice><TotalAmount>%s</TotalAmount></Item>"
                     % (money_text(amount), money_text(amount)))
        x.append("    </Items>")
        x.append("    <TaxItems>")
        for (t, r) in taxes:
            x.append("      <TaxItem><Amount>%s</Amount><Rate>%d.00</Rate></TaxItem>"
                     % (money_text(t), r))
        x.append("    </TaxItems>")
        x.append("  </Invoice>")
        out.extend(x)

        sign = -1 if trans == "Refund" else 1
        read4 = {r: t.quantize(FOUR, rounding=ROUND_HALF_UP) for (t, r) in taxes}
        T = sign * total
        V = sign * read4.get(20, Decimal(0))
        N = sign * read4.get(10, Decimal(0))
        if 0 in read4 and (20 in read4 or 10 in read4):
            exempt_items = [a for (_, _, a, label) in items if label in EXEMPT_LABELS]
            E = sign * sum(exempt_items, Decimal(0)) if exempt_items else T - 6 * V - 11 * N
        elif 0 in read4:
            E = T
        else:
            E = Decimal(0)
        facts.append((number, se, trans, itype, grouped, T, V, N, E))
    out.append("</ArrayOfInvoice>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return facts


def nested_generate(path, count, rng):
    """Writes a journal of nested invoices; answers the facts read back from the file."""
    children = [[] for _ in range(count)]
    top = []
    path_stack = []
    for i in range(count):
        roll = rng.random()
        if path_stack and roll < 0.8:
            parent = path_stack[-1]
        elif path_stack and roll < 0.9:
            parent = rng.choice(path_stack)
        else:
            parent = None
        if parent is None:
            top.append(i)
            path_stack = [i]
        else:
            children[parent].append(i)
            path_stack = path_stack[:path_stack.index(parent) + 1] + [i]

    def own_parts(i):
        se = rng.choice(SES)
        trans = "Refund" if rng.random() < 0.2 else "Sale"
        itype = "Normal" if rng.random() < 0.7 else rng.choice(TYPES)[0]
        when = "%02d.%02d.2024.%s%d:%02d:%02d" % (rng.randint(1, 28), rng.randint(1, 12),
                                                  " " if rng.random() >= 0.05 else "T",
                                                  rng.randint(0, 23), rng.randint(0, 59),
                                                  rng.randint(0, 59))
        head = ["<InvoiceNumber>%s-%d</InvoiceNumber>" % (se, i + 1),
                "<RequestedBy>%s</RequestedBy>" % se,
                "<SDCTime_ServerTimeZone>%s</SDCTime_ServerTimeZone>" % when,
                "<TotalAmount>%s</TotalAmount>" % money_text(
                    Decimal(rng.randint(1, 20000)) / 100),
                "<TransactionType>%s</TransactionType>" % trans,
                "<InvoiceType>%s</InvoiceType>" % itype]
        if i == 0 or rng.random() < 0.7:
            head.append("<TIN>101234567</TIN>")
        # Now and then an element is missing: the one of an invoice inside counts, or none.
        head = [h for h in head if rng.random() < 0.93 or i == 0 or "Type>" in h]
        rng.shuffle(head)
        items = ["<Items>"]
        for _ in range(rng.randint(0, 3)):
            amount = money_text(Decimal(rng.randint(1, 5000)) / 100)
            parts = []
            if rng.random() < 0.8:   # without a Name, the item leans on the one before
                parts.append("<Name>%s</Name>" % rng.choice(NAMES))
            if rng.random() < 0.8:
                parts.append("<Quantity>1.000</Quantity>")
            if rng.random() < 0.8:
                parts.append("<Labels><char>%s</char></Labels>" % rng.choice(
                    [LABELS[20], LABELS[10]] + EXEMPT_LABELS))
            if rng.random() < 0.8:
                parts.append("<UnitPrice>%s</UnitPrice>" % amount)
            parts.append("<TotalAmount>%s</TotalAmount>" % amount)
            items.append("<Item>%s</Item>" % "".join(parts))
        items.append("</Items>")
        taxes = ["<TaxItems>"]
        for _ in range(rng.randint(0, 3)):
            rate = rng.choice(["20.00", "10.00", "0.00", "20.00"])
            amount = money_text(Decimal(rng.randint(0, 300000)) / 10000)
            if rng.random() < 0.15:   # a rate without its amount takes the last amount
                taxes.append("<TaxItem><Rate>%s</Rate></TaxItem>" % rate)
            else:
                taxes.append("<TaxItem><Amount>%s</Amount><Rate>%s</Rate></TaxItem>"
                             % (amount, rate))
        taxes.append("</TaxItems>")
        parts = head + (items if rng.random() < 0.8 else []) + \
            (taxes if rng.random() < 0.9 else [])
        return parts

    def write(i, out):
        parts = own_parts(i)
        slots = {}
        for c in children[i]:
            slots.setdefault(rng.randint(0, len(parts)), []).append(c)
        out.append("<Invoice>")
        for k in range(len(parts) + 1):
            for c in slots.get(k, []):
                wrap = rng.random() < 0.2
                if wrap:
                    out.append("<Wrapper>")
                write(c, out)
                if wrap:
                    out.append("</Wrapper>")
            if k < len(parts):
                out.append(parts[k])
        out.append("</Invoice>\n")

    sys.setrecursionlimit(max(10000, 4 * count))
    out = ['<?xml version="1.0" encoding="utf-8"?>\n', "<ArrayOfInvoice>\n"]
    for t in top:
        write(t, out)
    out.append("</ArrayOfInvoice>\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(out))
    return nested_facts(path)


def nested_facts(path):
    """Every Invoice element of the file in document order, read by walking all elements
    inside it (inner invoices included) with the journal's rules."""
    import xml.etree.ElementTree as ET
    root = ET.parse(path).getroot()
    tin = ""
    facts = []

    def read4(text):
        text = (text or "").strip()
        return Decimal(text).quantize(FOUR, rounding=ROUND_HALF_UP) if text else Decimal(0)

    for inv in root.iter("Invoice"):
        number = se = when = trans = itype = ""
        total = tax_g = tax_s = last_amount = exempt_at = Decimal(0)
        in_items = in_tax = other = zero = taxed = False
        item = {"amount": Decimal(0), "label": None}
        items = []
        for el in inv.iter():
            if el is inv:
                continue
            tag, text = el.tag, (el.text or "").strip()
            if tag == "InvoiceNumber":
                number = text
            elif tag == "TIN":
                tin = text
            elif tag == "RequestedBy":
                se = text
            elif tag == "SDCTime_ServerTimeZone":
                when = text
            elif tag == "TotalAmount" and not in_items:
                total = read4(text)
            elif tag == "TransactionType":
                trans = text
            elif tag == "InvoiceType":
                itype = text
            elif tag == "Items":
                in_items = True
            elif tag == "TaxItems":
                in_items, in_tax = False, True
            elif tag == "Amount" and in_tax:
                last_amount = read4(text)
            elif tag == "Rate" and in_tax:
                rate = read4(text)
                if rate == 20:
                    tax_g, taxed = last_amount, True
                elif rate == 10:
                    tax_s, taxed = last_amount, True
                else:
                    other, exempt_at = True, total
                    zero = zero or rate == 0
            elif tag == "Name" and in_items:
                item = {"amount": Decimal(0), "label": None}
            elif tag == "char" and in_items:
                item = dict(item, label=text)
            elif tag == "TotalAmount" and in_items:
                item = dict(item, amount=read4(text))
                items.append(item)
        sign = -1 if trans == "Refund" else 1
        if not other:
            E = Decimal(0)
        elif not (zero and taxed):
            E = exempt_at
        else:
            labelled = [it["amount"] for it in items if it["label"] in EXEMPT_LABELS]
            E = sum(labelled, Decimal(0)) if labelled else total - 6 * tax_g - 11 * tax_s
        if trans not in TRANS or itype not in [t for (t, _, _) in TYPES]:
            raise SystemExit("generated an invoice without its types: %s" % number)
        facts.append((number, se, trans, itype, " " in when, sign * total, sign * tax_g,
                      sign * tax_s, sign * E, tin))
    return facts


def nested_facts_linear(path):
    """The same facts as nested_facts, found without walking each invoice's elements again:
    later elements win, so each value is the last element of its kind inside the invoice that
    the walk reads in the state it is met in (in the item list or not, in the tax list or not),
    and that state at an element is settled by the last Items or TaxItems element before it
    inside the invoice. Only the exempt part of an invoice whose items decide it (rate 0 beside
    a taxed rate) walks that invoice's elements."""
    import bisect
    import xml.etree.ElementTree as ET
    tags, texts, ends, invoices = [], [], [], []
    stack = []
    for event, el in ET.iterparse(path, events=("start", "end")):
        if event == "start":
            stack.append(len(tags))
            tags.append(el.tag)
            texts.append(None)
            ends.append(0)
            if el.tag == "Invoice":
                invoices.append(len(tags) - 1)
        else:
            k = stack.pop()
            texts[k] = (el.text or "").strip()
            ends[k] = len(tags)
            el.clear()
    n = len(tags)

    def read4(text):
        return Decimal(text).quantize(FOUR, rounding=ROUND_HALF_UP) if text else Decimal(0)

    # The last Items or TaxItems element before each element, and the first TaxItems at or
    # after each.
    prev_ctl = [-1] * n
    last = -1
    for i in range(n):
        prev_ctl[i] = last
        if tags[i] in ("Items", "TaxItems"):
            last = i
    next_tax = [n] * (n + 1)
    for i in range(n - 1, -1, -1):
        next_tax[i] = i if tags[i] == "TaxItems" else next_tax[i + 1]
    where = {}
    for i, t in enumerate(tags):
        kind = t
        if t == "Rate":
            r = read4(texts[i])
            kind = "Rate20" if r == 20 else "Rate10" if r == 10 else \
                "Rate0" if r == 0 else "RateOther"
        where.setdefault(kind, []).append(i)

    def last_of(kind, lo, hi):
        """The last element of the kind in [lo, hi), or None."""
        pos = where.get(kind, [])
        k = bisect.bisect_left(pos, hi) - 1
        return pos[k] if k >= 0 and pos[k] >= lo else None

    def total_before(s, hi):
        """The invoice total read from s up to hi: the last TotalAmount outside the item list."""
        pos = where.get("TotalAmount", [])
        k = bisect.bisect_left(pos, hi) - 1
        while k >= 0 and pos[k] >= s:
            c = prev_ctl[pos[k]]
            if c < s or tags[c] == "TaxItems":
                return read4(texts[pos[k]])
            k -= 1
        return Decimal(0)

    def text_of(kind, s, e):
        i = last_of(kind, s, e)
        return texts[i] if i is not None else None

    def labelled_items(s, e):
        """The amounts of the items labelled G or A, walking the invoice's elements."""
        in_items, out, label = False, [], None
        for i in range(s, e):
            t = tags[i]
            if t == "Items":
                in_items = True
            elif t == "TaxItems":
                in_items = False
            elif in_items and t == "Name":
                label = None
            elif in_items and t == "char":
                label = texts[i]
            elif in_items and t == "TotalAmount" and label in EXEMPT_LABELS:
                out.append(read4(texts[i]))
        return out

    tin = ""
    facts = []
    for inv in invoices:
        s, e = inv + 1, ends[inv]
        f = next_tax[s]   # elements after it are in the tax list
        number = text_of("InvoiceNumber", s, e) or ""
        se = text_of("RequestedBy", s, e) or ""
        when = text_of("SDCTime_ServerTimeZone", s, e) or ""
        trans = text_of("TransactionType", s, e) or ""
        itype = text_of("InvoiceType", s, e) or ""
        t = text_of("TIN", s, e)
        if t is not None:
            tin = t
        total = total_before(s, e)

        def tax_at(kind):
            r = last_of(kind, f + 1, e)
            if r is None:
                return Decimal(0), False
            a = last_of("Amount", f + 1, r)
            return (read4(texts[a]) if a is not None else Decimal(0)), True
        tax_g, g = tax_at("Rate20")
        tax_s, sp = tax_at("Rate10")
        other_at = max([r for r in (last_of(k, f + 1, e) for k in ("Rate0", "RateOther"))
                        if r is not None], default=None)
        zero = last_of("Rate0", f + 1, e) is not None
        taxed = g or sp
        if other_at is None:
            E = Decimal(0)
        elif not (zero and taxed):
            E = total_before(s, other_at)
        else:
            labelled = labelled_items(s, e)
            E = sum(labelled, Decimal(0)) if labelled else total - 6 * tax_g - 11 * tax_s
        if trans not in TRANS or itype not in [t for (t, _, _) in TYPES]:
            raise SystemExit("generated an invoice without its types: %s" % number)
        sign = -1 if trans == "Refund" else 1
        facts.append((number, se, trans, itype, " " in when, sign * total, sign * tax_g,
                      sign * tax_s, sign * E, tin))
    return facts


PLACEMENTS = ("after-taxes", "between-items", "in-items")


def placement_generate(path, count, rng, placement):
    """Writes a chain of invoices, each inside the one before it at the placement (after its
    tax list, between its first and second item, or first in its item list), each with three
    items and taxes at rates 20 and 10; answers the facts, found without a walk per invoice."""
    ends = []
    with open(path, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="utf-8"?>\n<ArrayOfInvoice>\n')
        for i in range(count):
            se = SES[i % 5]
            trans = "Refund" if rng.random() < 0.2 else "Sale"
            itype = TYPES[rng.randrange(5)][0]
            total = Decimal(rng.randint(1, 20000)) / 100
            texts = ["<InvoiceNumber>%s-%d</InvoiceNumber>" % (se, i + 1),
                     "<RequestedBy>%s</RequestedBy>" % se,
                     "<SDCTime_ServerTimeZone>%02d.05.2024. %d:00:00</SDCTime_ServerTimeZone>"
                     % (1 + i % 28, i % 24),
                     "<TransactionType>%s</TransactionType>" % trans,
                     "<InvoiceType>%s</InvoiceType>" % itype]
            # Texts after the inner invoice are the outer one's own; before it, the inner
            # one's win.
            late = [t for t in texts if rng.random() < 0.5]
            head = "<Invoice><TIN>101234567</TIN>%s<TotalAmount>%s</TotalAmount><Items>" % (
                "".join(t for t in texts if t not in late), money_text(total))
            items = ["<Item><Name>%s</Name><Quantity>1.000</Quantity><Labels><char>%s</char>"
                     "</Labels><UnitPrice>%s</UnitPrice><TotalAmount>%s</TotalAmount></Item>\n"
                     % (rng.choice(NAMES), rng.choice([LABELS[20], LABELS[10]] + EXEMPT_LABELS),
                        money_text(total / 3), money_text(total / 3)) for _ in range(3)]
            taxes = "</Items><TaxItems>%s</TaxItems>\n" % "".join(
                "<TaxItem><Amount>%s</Amount><Rate>%s</Rate></TaxItem>"
                % (money_text(Decimal(rng.randint(0, 300000)) / 10000), rate)
                for rate in rng.sample(["20.00", "10.00", "20"], rng.randint(1, 2)))
            parts = [head] + items + [taxes]
            before = {"in-items": 1, "between-items": 2, "after-taxes": 5}[placement]
            out.write("".join(parts[:before]))
            ends.append("".join(parts[before:]) + "".join(late) + "</Invoice>")
        for end in reversed(ends):
            out.write(end)
        out.write("\n</ArrayOfInvoice>\n")
    return nested_facts_linear(path)


def split(T, V, N, E):
    """The eight sums in their order: total, general base/tax/total, special base/tax/total,
    exempt."""
    osn_n = N * 10
    osn_v = T - V - N - E - osn_n
    return [T, osn_v, V, osn_v + V, osn_n, N, osn_n + N, E]


def european(x):
    """A summary cell: grouped with points, decimal comma, blank for zero."""
    c = cents(x)
    if c == 0:
        return ""
    digits = len(str(abs(c).quantize(Decimal(1), rounding="ROUND_DOWN")))
    assert digits <= (8 if c < 0 else 9), "the generated sums must fit the column picture"
    s = "{:,.2f}".format(abs(c)).replace(",", " ").replace(".", ",").replace(" ", ".")
    return ("-" if c < 0 else "") + s


def header_total(x):
    if x == 0:
        return ""
    c = cents(x)
    return ("-" if c < 0 else "") + "{:,.2f}".format(abs(c))


def expected_table(facts):
    rows = {}
    for (number, se, trans, itype, grouped, T, V, N, E) in (f[:9] for f in facts):
        if not grouped:
            continue
        key = (se, trans, itype)
        sums = rows.setdefault(key, [Decimal(0)] * 8)
        for k, v in enumerate(split(T, V, N, E)):
            sums[k] += v

    def code(key):
        first, prefix = TRANS[key[1]]
        second, word = next((d, w) for (t, d, w) in TYPES if t == key[2])
        return first + second, prefix + word

    table = []
    total = [Decimal(0)] * 8
    for key in sorted(rows, key=lambda k: (k[0].encode(), code(k)[0].encode())):
        table.append([key[0], code(key)[1]] + [european(v) for v in rows[key]])
        total = [a + b for a, b in zip(total, rows[key])]
    table.append(["", "Ukupno"] + [european(v) for v in total])
    return table


def check_fiskalni(data_dir, facts, problems):
    import dbf
    t = dbf.Table(os.path.join(data_dir, "VELDBAZE", "FISKALNI.DBF"))
    t.open(dbf.READ_ONLY)
    fields = ["ukupno", "osn_v", "pdv_v", "iznos_v", "osn_n", "pdv_n", "iznos_n", "iznos_o"]
    stored = {}
    for r in t:
        stored[(r["be"].strip(), r["inv_number"].strip())] = [Decimal("%.2f" % r[f])
                                                              for f in fields]
    t.close()
    # An invoice stored again under the same key overwrites the row: the later one counts.
    want = {(f[1], f[0]): [cents(v) for v in split(*f[5:9])] for f in facts if f[4]}
    if len(stored) != len(want):
        problems.append("FISKALNI holds %d rows, %d expected" % (len(stored), len(want)))
    for number, sums in want.items():
        if stored.get(number) != sums:
            problems.append("FISKALNI %s: %s, expected %s" % (number, stored.get(number), sums))
    return len(stored)


STOPPED_REPORT = ("Učitavanje XML fajla je prekinuto, pa izveštaj ne bi bio za ceo fajl. / "
                  "Ponovo učitajte XML fajl.")


def stopped_box(grouped, count):
    return ("Učitavanje je prekinuto: u tabeli je samo %d od %d računa iz fajla. / Iznosi u "
            "tabeli, Od i Do nisu za ceo fajl (Ukupno jeste). / Za ceo fajl ponovo učitajte "
            "XML fajl." % (grouped, count))


def check_stop(loop, lines, facts, problems):
    """The stopped load and the report actions after it; answers the lines of the full load."""
    phase = {}
    name = None
    for l in lines:
        if l[0] == "PHASE":
            name = l[1]
        phase.setdefault(name, []).append(l)
    stopped, reports = phase.get("stopped", []), phase.get("reports", [])[1:]
    pressed = [l[1] for l in phase.get(None, []) if l[0] == "PREKID"]
    if len(pressed) != 1:
        problems.append("Prekid pressed %d times" % len(pressed))
    boxes = [l[1] for l in phase.get(None, []) + stopped if l[0] == "MESSAGE"]
    got_rows = [l[1:] for l in stopped if l[0] == "ROW"]
    stored = next((int(l[1]) for l in stopped if l[0] == "FISKALNI"), -1)
    if loop == "grouping":
        # The table holds the first invoices up to the last one grouped, no more, no less.
        grouped = stored
        upto = [i for i, f in enumerate(facts) if f[4]][grouped - 1] + 1 if grouped > 0 else 0
        if not 0 < grouped < sum(1 for f in facts if f[4]):
            problems.append("the grouping loop was not stopped midway: %d stored" % grouped)
        if boxes != [stopped_box(grouped, len(facts))]:
            problems.append("after the stop: %r, expected the one box %r"
                            % (boxes, stopped_box(grouped, len(facts))))
        want_rows = expected_table(facts[:upto])
        want_total = header_total(sum((f[5] for f in facts), Decimal(0)))
    else:
        if boxes:
            problems.append("after a stop in the reading loop: %r" % boxes)
        if stored != 0:
            problems.append("a stop in the reading loop stored %d rows" % stored)
        want_rows, want_total = [["", "Ukupno"] + [""] * 8], ""
        grouped = 0
    got_total = next(l[1] if len(l) > 1 else "" for l in stopped if l[0] == "UKUPNO")
    if got_total != want_total:
        problems.append("stopped: Ukupno %r, expected %r" % (got_total, want_total))
    if got_rows != want_rows:
        problems.append("stopped: table %s\n   expected %s" % (got_rows[:3], want_rows[:3]))
    answers = [l[1] for l in reports if l[0] == "MESSAGE"]
    if answers != [STOPPED_REPORT] * 6:
        problems.append("report actions after the stop answered %r" % answers)
    if any(l[0] == "OPENED" for l in reports):
        problems.append("a report was written after the stop")
    print("Prekid in the %s loop at %s: %d of %d invoices in the table"
          % (loop, pressed[0] if pressed else "?", grouped, len(facts)))
    return phase.get("full", [])


def main():
    driver, count = sys.argv[1], int(sys.argv[2])
    nested = "--nested" in sys.argv[3:]
    prekid = sys.argv[sys.argv.index("--prekid") + 1] if "--prekid" in sys.argv else None
    placement = sys.argv[sys.argv.index("--placement") + 1] if "--placement" in sys.argv \
        else None
    if placement is not None and placement not in PLACEMENTS:
        raise SystemExit("placement: one of " + ", ".join(PLACEMENTS))
    rng = random.Random(20240214 + count + (1 if nested else 0))
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        journal = os.path.join(tmp, "žurnal.xml")
        if placement:
            facts = placement_generate(journal, count, rng, placement)
        else:
            facts = (nested_generate if nested else generate)(journal, count, rng)
        if nested and nested_facts_linear(journal) != facts:
            problems.append("the two walkers differ")
        env = dict(os.environ)
        if prekid == "grouping":
            env["VELDRA_PREKID"] = "grouping:%d" % (count // 3)
        elif prekid == "reading":
            env["VELDRA_PREKID"] = "reading:%.1f" % (os.path.getsize(journal) / 2**20 / 4)
        size_mb = os.path.getsize(journal) / 2**20
        run = subprocess.run([driver, journal, tmp], capture_output=True, text=True, timeout=800,
                             env=env)
        peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        lines = [l.split("\t") for l in run.stdout.splitlines()]
        if prekid:
            lines = check_stop(prekid, lines, facts, problems)
        got_rows = [l[1:] for l in lines if l[0] == "ROW"]
        got_total = next(l[1] if len(l) > 1 else "" for l in lines if l[0] == "UKUPNO")
        problems += ["message: " + "\t".join(l[1:]) for l in lines if l[0] == "MESSAGE"]
        problems += ["column %s too narrow: width %s < %s for %r" % tuple(l[1:2] + l[3:6])
                     for l in lines if l[0] == "WIDTH" and l[2] != "ok"]
        got_pib = next(l[1] if len(l) > 1 else "" for l in lines if l[0] == "PIB")
        if got_pib != "101234567":   # no company name remembered: the TIN alone
            problems.append("PIB field %r" % got_pib)
        want_rows = expected_table(facts)
        want_total = header_total(sum((f[5] for f in facts), Decimal(0)))
        if got_total != want_total:
            problems.append("Ukupno %r, expected %r" % (got_total, want_total))
        if len(got_rows) != len(want_rows):
            problems.append("%d table rows, %d expected" % (len(got_rows), len(want_rows)))
        for i, (g, w) in enumerate(zip(got_rows, want_rows)):
            if g != w:
                problems.append("row %d: %s\n   expected %s" % (i + 1, g, w))
        stored = check_fiskalni(tmp, facts, problems)
    widths = sum(1 for l in lines if l[0] == "WIDTH")
    print("%d invoices, %d table rows, %d FISKALNI rows, %d columns measured, Ukupno %s"
          % (count, len(got_rows), stored, widths, got_total))
    if placement:
        print("journal of %.1f MB, each invoice inside the one before it, %s; the driver's "
              "peak resident memory %.1f MB" % (size_mb, placement, peak_mb))
    for p in problems[:40]:
        print("PROBLEM", p)
    return 1 if problems or widths != 10 else 0


if __name__ == "__main__":
    sys.exit(main())
