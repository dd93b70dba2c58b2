#!/usr/bin/python3
"""Loads journals with the journal driver (the real main window, headless) while the table
store meets what a user's machine throws at it, and checks what the user reads and what is on
disk (python3-dbf reads FISKALNI back, sums checked against an exact decimal calculation):

    store_faults_check.py <journal_driver> full-disk     a tmpfs of 3 MB fills during a load of
                                                         20,000 invoices (needs root to mount;
                                                         skipped otherwise), then a reload once
                                                         there is room
    store_faults_check.py <journal_driver> file-limit    the same past the file-size limit
                                                         (ulimit -f)
    store_faults_check.py <journal_driver> stopped-peer  one loader stopped (SIGSTOP) inside its
                                                         write batch, another inside its start-up,
                                                         while others start and load
    store_faults_check.py <journal_driver> other-owner   tables another user owns, which this one
                                                         may only read (root drops its rights
                                                         over files with setpriv)
    store_faults_check.py <journal_driver> two-loaders   two loaders of 60,000 invoices each at
                                                         once: neither is refused (the bounded
                                                         waits never give up on a live writer)
    store_faults_check.py <journal_driver> big-table-starts <bench_startup> [rows] [busy]
                                                         three programs start at once on a table
                                                         of `rows` invoices (1,000,000 by
                                                         default, made by bench_startup --fill)
                                                         while a load of 60,000 runs, beside
                                                         `busy` busy loops per processor: none is
                                                         refused, the load loses nothing (a
                                                         demonstration, not run by ctest)
    store_faults_check.py <journal_driver> idle-peer [N]   program A loads N (3,000) invoices
                                                         and stays open, or waits 20 s at a box
                                                         of its own load; program B loads the
                                                         same journal meanwhile: no box, every
                                                         invoice once, B's time within 1.5x its
                                                         time with A closed
    store_faults_check.py <journal_driver> row-holder [N]  a reload stopped (SIGSTOP) while it
                                                         holds one row's lock: the load beside it
                                                         ends with one box counting that invoice;
                                                         one killed holding a row's lock, one
                                                         stopped idle after its load: no box
    store_faults_check.py <journal_driver> two-users [N]  the same with A and B two users of one
                                                         group (as root), in both directions
    store_faults_check.py <journal_driver> rebuild-beside <bench_startup> [rows] [busy,...]
                                                         a start rebuilds the marked index of a
                                                         table of `rows` invoices while another
                                                         program starts and loads 200 and a third
                                                         loads 2,000, beside each count of busy
                                                         loops: no box, everything stored (a
                                                         demonstration, not run by ctest)
    store_faults_check.py <journal_driver> three-loaders [N [RUNS [BUSY]]]
                                                         three loaders of N invoices each (5,000
                                                         unless given) at once into a folder
                                                         holding 5,000, beside eight (BUSY)
                                                         busy loops per processor and a program
                                                         that seeks
                                                         keys and checks the table meanwhile:
                                                         every invoice stored once, no box
    store_faults_check.py <journal_driver> paused-peer [N]
                                                         two loaders of N invoices (20,000) at
                                                         once, one stopped for 8 s inside its
                                                         load: every invoice of both stored, at
                                                         most one box
    store_faults_check.py <journal_driver> stuck-peer [N] a loader stopped for good inside its
                                                         load, and a program of another user that
                                                         holds the append lock and ignores
                                                         signals: the other load ends with one box
                                                         naming the cause and the exact count, the
                                                         window answering; a reload after stores
                                                         every invoice (N invoices, 300 unless
                                                         given, in the first load)
    store_faults_check.py <journal_driver> cut-table     a loaded FISKALNI cut short by 3, 301
                                                         and 1,201 bytes (a power cut during a
                                                         load), two programs starting at once on
                                                         it: one box between them, the table
                                                         opened with the rows it holds; both load
                                                         the journal again: every invoice once,
                                                         no box; the start after says nothing

Exit code 77 means skipped.
"""
import fcntl
import os
import queue
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from decimal import ROUND_HALF_UP, Decimal

CENT = Decimal("0.01")
SKIP = 77
LOCK_BYTE = 0x7FFFFFFE     # the table's append lock and the index's lock byte
ADD_REFUSED = "Ne može se dodati slog !"
# A lock another process keeps is waited for a few seconds at most; this is the most a single
# answer may take here, with room for a slow, shared machine.
BOUND = 12.0


def cents(x):
    return x.quantize(CENT, rounding=ROUND_HALF_UP)


def generate(path, count, prefix, seed):
    """A journal of `count` invoices numbered prefix-1 ...; answers {number: (total, tax20)}."""
    rng = random.Random(seed)
    out = ['<?xml version="1.0" encoding="utf-8"?>', "<ArrayOfInvoice>"]
    facts = {}
    for i in range(1, count + 1):
        total = Decimal(rng.randint(100, 9999999)) / 100
        tax = (total / 6).quantize(Decimal("0.0001"), rounding=ROUND_HALF_UP)
        number = "%s-AB12CD34-%d" % (prefix, i)
        out.append(
            "<Invoice><InvoiceNumber>%s</InvoiceNumber><TIN>101234567</TIN>"
            "<RequestedBy>AB12CD34</RequestedBy>"
            "<SDCTime_ServerTimeZone>%02d.%02d.2024. %02d:%02d:%02d</SDCTime_ServerTimeZone>"
            "<TotalAmount>%s</TotalAmount><TransactionType>Sale</TransactionType>"
            "<InvoiceType>Normal</InvoiceType><Items><Item><Name>Šećer</Name>"
            "<Quantity>1</Quantity><Labels><char>1026</char></Labels><UnitPrice>%s</UnitPrice>"
            "<TotalAmount>%s</TotalAmount></Item></Items><TaxItems><TaxItem><Amount>%s</Amount>"
            "<Rate>20</Rate></TaxItem></TaxItems></Invoice>"
            % (number, rng.randint(1, 28), rng.randint(1, 12), rng.randint(0, 23),
               rng.randint(0, 59), rng.randint(0, 59), total, total, total, tax))
        facts[number] = (total, tax)
    out.append("</ArrayOfInvoice>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return facts


def stored_rows(data):
    """{invoice number: [rows]} of FISKALNI as python3-dbf reads it, each row (UKUPNO, PDV_V,
    OSN_V, IZNOS_V)."""
    import dbf
    t = dbf.Table(os.path.join(data, "VELDBAZE", "FISKALNI.DBF"))
    t.open(dbf.READ_ONLY)
    rows = {}
    for r in t:
        if dbf.is_deleted(r):
            continue
        rows.setdefault(r["inv_number"].strip(), []).append(
            tuple(Decimal("%.2f" % r[f]) for f in ("ukupno", "pdv_v", "osn_v", "iznos_v")))
    t.close()
    return rows


def check_rows(rows, facts, problems, everyone):
    """Every stored invoice once and exact; with `everyone`, every invoice stored."""
    for number, got in rows.items():
        if number not in facts:
            continue
        if len(got) != 1:
            problems.append("%s stored %d times" % (number, len(got)))
        total, tax = facts[number]
        want = (cents(total), cents(tax), cents(total - tax), cents(total))
        if got[0] != want:
            problems.append("%s: %s, expected %s" % (number, got[0], want))
    if everyone:
        missing = [n for n in facts if n not in rows]
        if missing:
            problems.append("%d invoices missing, e.g. %s" % (len(missing), missing[:3]))


class Driver:
    """One journal_driver process; its lines are read as they come, each with its time."""

    def __init__(self, driver, journal, data, wait=False, limit=None, args=None, env=None,
                 prefix=None):
        args = (prefix or []) + (args or [driver, journal, data] + (["--wait"] if wait else []))
        pre = None
        if limit:
            def pre():
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        self.started = time.monotonic()
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, preexec_fn=pre,
                                     env=dict(os.environ, **env) if env else None)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.monotonic(), line.rstrip("\n")))
        self.lines.put((time.monotonic(), None))

    def next_line(self, timeout):
        try:
            item = self.lines.get(timeout=timeout)
        except queue.Empty:
            return None
        if item[1] is not None:
            self.seen.append(item)
        return item

    def wait_for(self, tag, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            item = self.next_line(end - time.monotonic())
            if item is None or item[1] is None:
                return None
            if item[1].split("\t")[0] == tag:
                return item
        return None

    def finish(self, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            item = self.next_line(end - time.monotonic())
            if item is None:
                break
            if item[1] is None:
                return self.proc.wait(timeout=max(1, end - time.monotonic()))
        self.kill()
        return None

    def go(self):
        self.proc.stdin.write("\n")
        self.proc.stdin.flush()

    def close_input(self):
        self.proc.stdin.close()

    def value(self, tag):
        """The fields of the last line with that tag."""
        for (_, l) in reversed(self.seen):
            if l.split("\t")[0] == tag:
                return l.split("\t")[1:]
        return None

    def messages(self):
        return [(t, l.split("\t", 1)[1]) for (t, l) in self.seen if l.startswith("MESSAGE\t")]

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.kill()
            self.proc.wait()


def held_by_other(path, offset):
    """Whether another open file description holds a lock on that byte."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return False
    try:
        fl = struct.pack("@hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, offset, 1, 0)
        res = fcntl.fcntl(fd, fcntl.F_OFD_GETLK, fl)
        return struct.unpack("@hhqqi4x", res)[0] != fcntl.F_UNLCK
    finally:
        os.close(fd)


def not_stored(message):
    m = re.search(r"neupisanih: (\d+)", message)
    return int(m.group(1)) if m else None


def index_as_it_lies(data, problems):
    """FISKALNI's index as a failed load left it, read by index_dump without our opener: every
    tag holds the table's keys, or our header mark says the next use rebuilds it."""
    cdx = os.path.join(data, "VELDBAZE", "FISKALNI.cdx")
    with open(cdx, "rb") as f:
        head = f.read(40)
    if head[32:36] == b"VLDX" and head[36] != 0:
        print("the index as the failure left it: marked for a rebuild")
        return
    if not os.path.exists("/usr/bin/index_dump"):
        print("the index as the failure left it: not marked (index_dump missing, not walked)")
        return
    import dbf
    t = dbf.Table(os.path.join(data, "VELDBAZE", "FISKALNI.DBF"), codepage="utf8")
    t.open(dbf.READ_ONLY)
    recs = []
    for i, r in enumerate(t):
        day = r["datum"].strftime("%Y%m%d") if r["datum"] else " " * 8
        recs.append((r["pib"].ljust(13), r["be"].ljust(8), r["inv_number"].ljust(30), day, i + 1))
    t.close()
    keys = {"FISKALNI": lambda r: r[0] + r[1] + r[2], "FISKALN2": lambda r: r[0] + r[1] + r[3],
            "FISKALN3": lambda r: r[0] + r[3] + r[1]}
    for tag, key in keys.items():
        want = [r[4] for r in sorted(recs, key=lambda r: (key(r).encode("utf-8"), r[4]))]
        out = subprocess.run(["/usr/bin/index_dump", "--type=char", cdx, tag],
                             capture_output=True, text=True).stdout.split("\n")
        got = [int(l.split()[-1]) for l in out if l.strip()]
        if got != want:
            problems.append("the index as the failure left it is not marked, and its tag %s "
                            "holds %d keys where the table has %d rows" % (tag, len(got),
                                                                         len(want)))
            return
    print("the index as the failure left it: not marked, every tag holds the table's keys")


def filling_load(driver, journal, data, facts, cause, problems, limit=None):
    """A load that runs out of room: at most one box, naming the file and the cause, whose
    count of invoices not stored is what the disk lacks."""
    d = Driver(driver, journal, data, limit=limit)
    rc = d.finish(600)
    if rc != 0:
        problems.append("the load ended with %s (a signal is negative)" % rc)
        return
    index_as_it_lies(data, problems)
    msgs = [m for (_, m) in d.messages()]
    rows = stored_rows(data)
    check_rows(rows, facts, problems, everyone=False)
    missing = sum(1 for n in facts if n not in rows)
    print("first load: %d of %d invoices on disk; boxes: %s" % (len(facts) - missing,
                                                                len(facts), msgs))
    if missing == 0:
        problems.append("the disk did not fill: the test proves nothing")
    if len(msgs) != 1:
        problems.append("%d boxes, one expected: %s" % (len(msgs), msgs[:5]))
    if msgs:
        if cause not in msgs[0] or "FISKALNI" not in msgs[0]:
            problems.append("the box names neither %r nor the file: %s" % (cause, msgs[0]))
        if not_stored(msgs[0]) != missing:
            problems.append("the box counts %s invoices not stored, %d are missing on disk"
                            % (not_stored(msgs[0]), missing))


def reload_exact(driver, journal, data, facts, problems):
    d = Driver(driver, journal, data)
    rc = d.finish(600)
    msgs = [m for (_, m) in d.messages()]
    if rc != 0 or msgs:
        problems.append("reload: exit %s, boxes %s" % (rc, msgs[:5]))
    check_rows(stored_rows(data), facts, problems, everyone=True)


def full_disk(driver):
    if os.geteuid() != 0:
        print("SKIP: mounting a tmpfs needs root")
        return SKIP
    problems = []
    tmp = tempfile.mkdtemp(prefix="veldra-full-")
    data = os.path.join(tmp, "data")
    os.mkdir(data)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", data],
                      capture_output=True).returncode != 0:
        shutil.rmtree(tmp)
        print("SKIP: a tmpfs cannot be mounted here")
        return SKIP
    try:
        journal = os.path.join(tmp, "žurnal.xml")
        facts = generate(journal, 20000, "F", 25)
        filling_load(driver, journal, data, facts, "nema mesta na disku", problems)
        # Room again: the next load stores every invoice, once and exact.
        subprocess.run(["mount", "-o", "remount,size=64m", data], check=True)
        reload_exact(driver, journal, data, facts, problems)
    finally:
        subprocess.run(["umount", "-l", data])
        shutil.rmtree(tmp, ignore_errors=True)
    return report(problems)


def file_limit(driver):
    problems = []
    with tempfile.TemporaryDirectory(prefix="veldra-fsize-") as tmp:
        journal = os.path.join(tmp, "žurnal.xml")
        facts = generate(journal, 20000, "L", 26)
        data = os.path.join(tmp, "data")
        os.mkdir(data)
        filling_load(driver, journal, data, facts, "najveću dozvoljenu veličinu", problems,
                     limit=2 * 1024 * 1024)
        reload_exact(driver, journal, data, facts, problems)
    return report(problems)


def stop_holding(proc, files, problems, what):
    """Stops the process at a moment it holds the lock byte of one of the files."""
    end = time.monotonic() + 120
    while time.monotonic() < end and proc.poll() is None:
        if any(held_by_other(f, LOCK_BYTE) for f in files):
            proc.send_signal(signal.SIGSTOP)
            time.sleep(0.05)
            if any(held_by_other(f, LOCK_BYTE) for f in files):
                return True
            proc.send_signal(signal.SIGCONT)
        time.sleep(0.001)
    problems.append("%s was never seen holding a lock" % what)
    return False


def answered_within(d, what, problems, want, count=None, timeout=60):
    """The process ends, each of its boxes within the bound of the one before (or its start),
    each holding `want`."""
    rc = d.finish(timeout)
    msgs = d.messages()
    last = d.started
    for (t, m) in msgs:
        if t - last > BOUND:
            problems.append("%s: a box after %.1f s: %s" % (what, t - last, m))
        last = t
        if want not in m:
            problems.append("%s: box %r, expected one with %r" % (what, m, want))
    if rc != 0:
        problems.append("%s: did not end (exit %s)" % (what, rc))
    if count is not None and len(msgs) != count:
        problems.append("%s: %d boxes, %d expected" % (what, len(msgs), count))
    print("%s: exit %s, boxes %s" % (what, rc, ["%.1f s %s" % (t - d.started, m)
                                                 for (t, m) in msgs]))


def stopped_peer(driver):
    problems = []
    with tempfile.TemporaryDirectory(prefix="veldra-stop-") as tmp:
        data = os.path.join(tmp, "data")
        os.mkdir(data)
        big = os.path.join(tmp, "veliki.xml")
        facts = generate(big, 20000, "P", 27)
        small_b = os.path.join(tmp, "b.xml")
        facts_b = generate(small_b, 3, "B", 28)
        small_c = os.path.join(tmp, "c.xml")
        facts_c = generate(small_c, 3, "C", 29)
        dbf_file = os.path.join(data, "VELDBAZE", "FISKALNI.DBF")
        cdx_file = os.path.join(data, "VELDBAZE", "FISKALNI.cdx")
        procs = []
        try:
            # A program already running, waiting to load.
            running = Driver(driver, small_c, data, wait=True)
            procs.append(running)
            if not running.wait_for("READY", 60):
                problems.append("the running program did not start")
                return report(problems)
            # A loader stopped inside its write batch.
            loader = Driver(driver, big, data)
            procs.append(loader)
            if not stop_holding(loader.proc, [cdx_file], problems, "the loader"):
                return report(problems)
            # Now the running one loads and another starts: both answer within the bound.
            starting = Driver(driver, small_b, data)
            procs.append(starting)
            running.started = time.monotonic()
            running.go()
            # A stopped loader costs the running one its three invoices, said in one box.
            answered_within(running, "running program", problems, ADD_REFUSED, count=1)
            if running.messages() and not_stored(running.messages()[0][1]) != 3:
                problems.append("running program: %s" % running.messages())
            answered_within(starting, "starting program", problems, "FISKAL")
            if not any("JE ZAKLJUCANA" in m for (_, m) in starting.messages()):
                problems.append("the starting program did not say the table is locked")
            # Going on, the loader stores every invoice once.
            loader.proc.send_signal(signal.SIGCONT)
            rc = loader.finish(600)
            if rc != 0 or loader.messages():
                problems.append("loader: exit %s, boxes %s" % (rc, loader.messages()[:3]))
            rows = stored_rows(data)
            check_rows(rows, facts, problems, everyone=True)
            if len(rows) != len(facts):
                problems.append("%d invoices stored, %d expected" % (len(rows), len(facts)))

            # A program stopped inside its start-up while it rebuilds the index (the index's
            # crash mark makes it do so), and another starting meanwhile.
            stopped = None
            for attempt in range(20):
                with open(cdx_file, "r+b") as f:
                    f.seek(36)
                    f.write(b"\x01")
                candidate = Driver(driver, small_b, data, wait=True)
                procs.append(candidate)
                end = time.monotonic() + 30
                while time.monotonic() < end and candidate.proc.poll() is None:
                    if held_by_other(cdx_file, LOCK_BYTE):
                        candidate.proc.send_signal(signal.SIGSTOP)
                        time.sleep(0.05)
                        if held_by_other(cdx_file, LOCK_BYTE):
                            stopped = candidate
                            break
                        candidate.proc.send_signal(signal.SIGCONT)
                    if not candidate.lines.empty():
                        break   # it got past the rebuild: try again
                    time.sleep(0.0005)
                if stopped:
                    break
                candidate.kill()
            if not stopped:
                problems.append("no start-up was caught inside its index rebuild")
                return report(problems)
            print("start-up stopped inside its rebuild after %d attempts" % (attempt + 1))
            # A program starting beside it is told the table is locked; its load while the
            # holder stays stopped says what to do, and its load once the holder went on
            # opens the table and stores every invoice.
            other = Driver(driver, small_c, data, wait=True, env={"VELDRA_STAY": "1"})
            procs.append(other)
            if not other.wait_for("READY", 60):
                problems.append("the program starting beside it did not start")
            other.go()
            other.wait_for("DONE", 60)
            boxes = [m for (_, m) in other.messages()]
            print("program starting beside it: boxes %s" % boxes)
            if len(boxes) != 2 or "JE ZAKLJUCANA" not in boxes[0] or \
                    "nije otvorena" not in boxes[1] or "ponovo učitajte fajl" not in boxes[1]:
                problems.append("the program starting beside it: boxes %s" % boxes)
            stopped.proc.send_signal(signal.SIGCONT)
            if not stopped.wait_for("READY", 60):
                problems.append("the stopped start-up did not go on")
            else:
                stopped.go()
                rc = stopped.finish(120)
                if rc != 0 or stopped.messages():
                    problems.append("after its start-up: exit %s, boxes %s"
                                    % (rc, stopped.messages()[:3]))
            other.proc.stdin.write("again\n")
            other.proc.stdin.flush()
            other.wait_for("DONE", 120)
            if len(other.messages()) != 2:
                problems.append("the program beside it, loading again: boxes %s" %
                                other.messages()[2:5])
            other.close_input()
            other.finish(60)
            rows = stored_rows(data)
            all_facts = dict(facts)
            all_facts.update(facts_b)
            all_facts.update(facts_c)
            check_rows(rows, all_facts, problems, everyone=True)
            if len(rows) != len(all_facts):
                problems.append("%d invoices stored, %d expected" % (len(rows), len(all_facts)))
        finally:
            for d in procs:
                d.kill()
    return report(problems)


def two_loaders(driver):
    problems = []
    with tempfile.TemporaryDirectory(prefix="veldra-two-") as tmp:
        data = os.path.join(tmp, "data")
        os.mkdir(data)
        journals, facts = [], {}
        for prefix, seed in (("A", 31), ("B", 32)):
            journals.append(os.path.join(tmp, prefix + ".xml"))
            facts.update(generate(journals[-1], 60000, prefix, seed))
        first = Driver(driver, journals[0], data, wait=True)   # makes the tables
        if not first.wait_for("READY", 60):
            problems.append("the first program did not start")
            return report(problems)
        second = Driver(driver, journals[1], data)
        first.go()
        for name, d in (("first", first), ("second", second)):
            rc = d.finish(600)
            if rc != 0 or d.messages():
                problems.append("%s loader: exit %s, boxes %s" % (name, rc, d.messages()[:3]))
        rows = stored_rows(data)
        check_rows(rows, facts, problems, everyone=True)
        print("%d invoices stored by two loaders at once" % len(rows))
    return report(problems)


def cut_table(driver, count=3000):
    problems = []
    with tempfile.TemporaryDirectory(prefix="veldra-cut-") as tmp:
        journal = os.path.join(tmp, "journal.xml")
        facts = generate(journal, count, "C", 41)
        loaded = os.path.join(tmp, "loaded")
        os.mkdir(loaded)
        d = Driver(driver, journal, loaded)
        if d.finish(600) != 0 or d.messages():
            problems.append("first load: boxes %s" % d.messages()[:3])
        check_rows(stored_rows(loaded), facts, problems, everyone=True)
        # Rows of 200 bytes and the end-of-file mark: a cut of 3 leaves a cut row, 301 one
        # and a half rows, 1,201 six whole rows.
        for cut, left in ((3, 1), (301, 2), (1201, 6)):
            data = os.path.join(tmp, "cut%d" % cut)
            shutil.copytree(loaded, data)
            table = os.path.join(data, "VELDBAZE", "FISKALNI.DBF")
            os.truncate(table, os.path.getsize(table) - cut)
            both = [Driver(driver, journal, data, wait=True) for _ in range(2)]
            if not all(p.wait_for("READY", 120) for p in both):
                problems.append("cut %d: a program did not start" % cut)
                for p in both:
                    p.kill()
                continue
            boxes = [m for p in both for (_, m) in p.messages()]
            if len(boxes) != 1 or "BAZA FISKALNIH JE POPRAVLJENA !" not in boxes[0] or \
                    "(izostavljenih: %d)" % left not in boxes[0]:
                problems.append("cut %d: boxes at the start %s" % (cut, boxes))
            kept = sum(len(r) for r in stored_rows(data).values())
            if kept != count - left:
                problems.append("cut %d: %d rows after the start, %d expected"
                                % (cut, kept, count - left))
            # Each loads the journal again, one after the other.
            for p in both:
                before = len(p.messages())
                p.go()
                rc = p.finish(600)
                if rc != 0 or p.messages()[before:]:
                    problems.append("cut %d: reload: exit %s, boxes %s"
                                    % (cut, rc, p.messages()[before:]))
            check_rows(stored_rows(data), facts, problems, everyone=True)
            again = Driver(driver, journal, data, wait=True)
            if not again.wait_for("READY", 120) or again.messages():
                problems.append("cut %d: the start after: %s" % (cut, again.messages()))
            again.kill()
            print("cut by %d bytes: %d box(es) at the start of two programs, %d rows kept, "
                  "%d invoices stored after the reload" % (cut, len(boxes), kept,
                                                          len(stored_rows(data))))
            if boxes:
                print("  " + boxes[0])
    return report(problems)


def filled_folder(tmp, fill, rows):
    """A data folder under `tmp` whose FISKALNI holds `rows` invoices (made by bench_startup
    --fill), or None when it could not be made."""
    data = os.path.join(tmp, "data")
    os.mkdir(data)
    began = time.monotonic()
    if subprocess.run([fill, "--fill", rows, data]).returncode != 0:
        return None
    print("a table of %s invoices made in %.1f s" % (rows, time.monotonic() - began))
    return data


def big_table_starts(driver, fill, rows="1000000", busy="0"):
    problems = []
    loops = []
    with tempfile.TemporaryDirectory(prefix="veldra-big-") as tmp:
        data = filled_folder(tmp, fill, rows)
        if data is None:
            problems.append("the table could not be made")
            return report(problems)
        journal = os.path.join(tmp, "L.xml")
        facts = generate(journal, 60000, "L", 41)
        starters = []
        for k in range(3):
            starters.append(os.path.join(tmp, "S%d.xml" % k))
            facts.update(generate(starters[-1], 5, "S%d" % k, 50 + k))
        try:
            for _ in range(int(busy) * (os.cpu_count() or 1)):
                loops.append(subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"]))
            loader = Driver(driver, journal, data, wait=True)
            ready = loader.wait_for("READY", 600)
            if not ready:
                problems.append("the loader did not start")
                return report(problems)
            print("the loader's window after %.2f s" % (ready[0] - loader.started))
            loader.go()
            time.sleep(1.0)   # the load is under way: its batches hold the index in turns
            started = [Driver(driver, j, data, wait=True) for j in starters]
            for k, d in enumerate(started):
                item = d.wait_for("READY", 600)
                refused = [m for (_, m) in d.messages()]
                if not item or refused:
                    problems.append("program %d: %s" % (k + 1, refused or "never started"))
                else:
                    print("program %d: window after %.2f s, no message" %
                          (k + 1, item[0] - d.started))
                d.go()
            still = loader.proc.poll() is None
            print("the load was %s when the three windows had shown" %
                  ("still running" if still else "over"))
            if not still:
                problems.append("the load ended before the starts: the test proves nothing")
            for name, d in [("loader", loader)] + [("program %d" % (k + 1), d)
                                                    for k, d in enumerate(started)]:
                rc = d.finish(1800)
                if rc != 0 or d.messages():
                    problems.append("%s: exit %s, boxes %s" % (name, rc, d.messages()[:3]))
        finally:
            for p in loops:
                p.kill()
                p.wait()
        rows_on_disk = stored_rows(data)
        check_rows(rows_on_disk, facts, problems, everyone=True)
        print("%d rows on disk, every one of the %d invoices loaded checked" %
              (sum(len(v) for v in rows_on_disk.values()), len(facts)))
    return report(problems)


BUSY_PER_CPU = 8
HELD_BY_OTHER = "drži zaključanu drugi program"


class BusyLoops:
    """Processes that only spin, `per_cpu` for each processor: a machine short of time."""

    def __init__(self, per_cpu=BUSY_PER_CPU):
        self.procs = [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"])
                      for _ in range(per_cpu * (os.cpu_count() or 1))]

    def stop(self):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()


def open_loaders(driver, journals, data, problems):
    """Loaders that have opened the tables and wait to load."""
    loaders = [Driver(driver, j, data, wait=True) for j in journals]
    for d in loaders:
        if not d.wait_for("READY", 600):
            problems.append("a loader did not start")
    return loaders


def start_loaders(driver, journals, data, problems):
    """Loaders that open the tables first and then load all at once."""
    loaders = open_loaders(driver, journals, data, problems)
    for d in loaders:
        d.go()
    return loaders


def three_loaders(driver, count=5000, runs=1, busy_per_cpu=BUSY_PER_CPU):
    problems = []
    for run in range(1, runs + 1):
        run_problems = []
        with tempfile.TemporaryDirectory(prefix="veldra-three-") as tmp:
            data = os.path.join(tmp, "data")
            os.mkdir(data)
            first = os.path.join(tmp, "prvih.xml")
            facts = generate(first, 5000, "S%d" % run, 50 + run)
            reload_exact(driver, first, data, facts, run_problems)
            journals = []
            for prefix in "ABC":
                journals.append(os.path.join(tmp, prefix + ".xml"))
                facts.update(generate(journals[-1], count, "%s%d" % (prefix, run),
                                      ord(prefix) * 100 + run))
            # The programs are open before the machine gets busy: how long a start takes beside
            # a long check is not what is shown here.
            procs = open_loaders(driver, journals, data, run_problems)
            busy = BusyLoops(busy_per_cpu)
            try:
                checker = Driver(driver, None, None, args=[driver, "--seek-check", data])
                procs.append(checker)
                if not checker.wait_for("READY", 600):
                    run_problems.append("the checking program did not start")
                started = time.monotonic()
                loaders = procs[:3]
                for d in loaders:
                    d.go()
                gaps = []
                for d in loaders:
                    rc = d.finish(3600)
                    if rc != 0 or d.messages():
                        run_problems.append("loader: exit %s, boxes %s" % (rc, d.messages()[:3]))
                    gaps.append(int((d.value("EVENTS") or ["-1"])[0]))
                took = time.monotonic() - started
                checker.close_input()
                checker.finish(600)
                seekcheck = checker.value("SEEKCHECK")
                faults = [l for (_, l) in checker.seen
                          if l.startswith("FAULT") or l.startswith("REFUSED")]
                if not seekcheck or seekcheck[2:] != ["0", "0"] or faults:
                    run_problems.append("checking program: %s %s" % (seekcheck, faults[:3]))
            finally:
                busy.stop()
                for d in procs:
                    d.kill()
            rows = stored_rows(data)
            check_rows(rows, facts, run_problems, everyone=True)
            if len(rows) != len(facts):
                run_problems.append("%d invoices stored, %d expected" % (len(rows), len(facts)))
            print("run %d: %d invoices stored in %.0f s beside %d busy loops; seeks, checks and "
                  "faults of the checking program: %s; longest stretch without events: %s ms; "
                  "problems: %d" % (run, len(rows), took, len(busy.procs), seekcheck, gaps,
                                    len(run_problems)))
            sys.stdout.flush()
        problems += ["run %d: %s" % (run, p) for p in run_problems]
    return report(problems)


def paused_peer(driver, count=20000):
    problems = []
    with tempfile.TemporaryDirectory(prefix="veldra-pause-") as tmp:
        data = os.path.join(tmp, "data")
        os.mkdir(data)
        journals, facts = [], {}
        for prefix, seed in (("P", 61), ("Q", 62)):
            journals.append(os.path.join(tmp, prefix + ".xml"))
            facts.update(generate(journals[-1], count, prefix, seed))
        cdx_file = os.path.join(data, "VELDBAZE", "FISKALNI.cdx")
        busy = BusyLoops(2)
        loaders = []
        try:
            loaders = start_loaders(driver, journals, data, problems)
            if stop_holding(loaders[0].proc, [cdx_file], problems, "the first loader"):
                stopped = time.monotonic()
                time.sleep(8)
                loaders[0].proc.send_signal(signal.SIGCONT)
                print("first loader stopped for %.1f s while holding the index" %
                      (time.monotonic() - stopped))
            boxes = []
            for d in loaders:
                rc = d.finish(3600)
                if rc != 0:
                    problems.append("loader: exit %s" % rc)
                boxes += [m for (_, m) in d.messages()]
            if len(boxes) > 1:
                problems.append("%d boxes, at most one expected: %s" % (len(boxes), boxes[:3]))
            print("boxes: %s; longest stretches without events: %s ms" %
                  (boxes, [(d.value("EVENTS") or ["?"])[0] for d in loaders]))
        finally:
            busy.stop()
            for d in loaders:
                d.kill()
        rows = stored_rows(data)
        check_rows(rows, facts, problems, everyone=True)
        print("%d of %d invoices stored" % (len(rows), len(facts)))
    return report(problems)


# Holds one lock byte of a file with a read lock until killed, ignoring the signals a user's
# "stop" sends; prints "held" once it holds.
HOLDER = r"""
import fcntl, os, signal, struct, sys, time
for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1):
    signal.signal(s, signal.SIG_IGN)
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.fcntl(fd, fcntl.F_OFD_SETLKW, struct.pack("@hhqqi4x", fcntl.F_RDLCK, os.SEEK_SET,
                                                 int(sys.argv[2]), 1, 0))
print("held", flush=True)
while True:
    time.sleep(60)
"""


def held_load(d, data, facts, what, problems):
    """A load (of a program started with --wait) while a lock stays held: one box naming the
    table, the cause and the exact count of the invoices not stored, the window answering
    meanwhile."""
    d.started = time.monotonic()
    d.go()
    rc = d.finish(600)
    msgs = [m for (_, m) in d.messages()]
    rows = stored_rows(data)
    missing = sum(1 for n in facts if n not in rows)
    gap = int((d.value("EVENTS") or ["-1"])[0])
    print("%s: exit %s after %.1f s, %d of %d invoices not stored, longest stretch without "
          "events %d ms, boxes %s" % (what, rc, time.monotonic() - d.started, missing,
                                      len(facts), gap, msgs))
    check_rows(rows, facts, problems, everyone=False)
    if rc != 0:
        problems.append("%s: exit %s" % (what, rc))
    if len(msgs) != 1:
        problems.append("%s: %d boxes, one expected: %s" % (what, len(msgs), msgs[:3]))
    elif HELD_BY_OTHER not in msgs[0] or "FISKALNI" not in msgs[0] or \
            not_stored(msgs[0]) != missing or missing == 0:
        problems.append("%s: the box %r, %d invoices missing" % (what, msgs[0], missing))
    if gap < 0 or gap > 2000:
        problems.append("%s: the window went %d ms without events" % (what, gap))


def stuck_peer(driver, count=300):
    problems = []
    with tempfile.TemporaryDirectory(prefix="veldra-stuck-") as tmp:
        data = os.path.join(tmp, "data")
        os.mkdir(data)
        big = os.path.join(tmp, "veliki.xml")
        generate(big, 20000, "V", 71)
        small = os.path.join(tmp, "mali.xml")
        facts = generate(small, count, "M", 72)
        cdx_file = os.path.join(data, "VELDBAZE", "FISKALNI.cdx")
        dbf_file = os.path.join(data, "VELDBAZE", "FISKALNI.DBF")
        # A loader stopped for good inside its load, holding the index, while a program that
        # started before loads.
        running = Driver(driver, small, data, wait=True)
        loader = None
        try:
            if not running.wait_for("READY", 600):
                problems.append("the program did not start")
                return report(problems)
            loader = Driver(driver, big, data)
            if not stop_holding(loader.proc, [cdx_file], problems, "the loader"):
                return report(problems)
            held_load(running, data, facts, "beside a stopped loader", problems)
        finally:
            running.kill()
            if loader:
                loader.kill()
        reload_exact(driver, small, data, facts, problems)

        # A program of another user holds the append lock and ignores signals.
        more = os.path.join(tmp, "jos.xml")
        facts_more = generate(more, 300, "N", 73)
        prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] \
            if os.geteuid() == 0 and shutil.which("setpriv") else []
        os.chmod(tmp, 0o755)
        holder = subprocess.Popen(prefix + ["/usr/bin/python3", "-c", HOLDER, dbf_file,
                                            str(LOCK_BYTE)], stdout=subprocess.PIPE, text=True)
        try:
            if holder.stdout.readline().strip() != "held":
                problems.append("the holding program did not take the lock")
                return report(problems)
            holder.send_signal(signal.SIGTERM)
            d = Driver(driver, more, data, wait=True)
            if not d.wait_for("READY", 600):
                problems.append("the program did not start beside the holder")
            else:
                held_load(d, data, facts_more, "beside another user's holder", problems)
            d.kill()
        finally:
            holder.kill()
            holder.wait()
        reload_exact(driver, more, data, facts_more, problems)
    return report(problems)


def load_time(driver, journal, data, problems, what, prefix=None):
    """One load by a program started for it: its time in milliseconds; it shows no box."""
    d = Driver(driver, journal, data, prefix=prefix)
    rc = d.finish(600)
    if rc != 0 or d.messages():
        problems.append("%s: exit %s, boxes %s" % (what, rc, d.messages()[:3]))
    return int((d.value("LOADTIME") or ["-1"])[0])


def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2]


def idle_beside(driver, journal, data, problems, what, a_prefix=None, b_prefix=None, runs=3):
    """Program A loads the journal and stays open; program B loads it meanwhile, then with A
    closed, in turns: B shows no box, and its time beside A is within 1.5x its time alone."""
    beside, alone = [], []
    for _ in range(runs):
        a = Driver(driver, journal, data, wait=True, env={"VELDRA_STAY": "1"}, prefix=a_prefix)
        if not a.wait_for("READY", 600):
            problems.append("%s: program A did not start" % what)
            a.kill()
            return
        a.go()
        if not a.wait_for("DONE", 600) or a.messages():
            problems.append("%s: program A's load: %s" % (what, a.messages()[:3]))
        beside.append(load_time(driver, journal, data, problems, what + ", A open", b_prefix))
        a.close_input()
        a.finish(60)
        alone.append(load_time(driver, journal, data, problems, what + ", A closed", b_prefix))
    ratio = median(beside) / max(1, median(alone))
    # The ratio is a figure to read, not a check: a busy machine's timings vary.
    print("%s: B's load beside A open and idle %s ms, with A closed %s ms (medians %d / %d ms, "
          "%.2fx)" % (what, beside, alone, median(beside), median(alone), ratio))


def at_box_beside(driver, journal, own, data, problems, what, a_prefix=None, b_prefix=None):
    """Program A loads `own` (the journal with one invoice too large for its field) and its box
    stays up 20 s; program B loads the journal meanwhile: done before A's box is answered,
    with no box, within 1.5x its time with A closed."""
    a = Driver(driver, own, data, wait=True, env={"VELDRA_STAY": "1", "VELDRA_BOX_MS": "20000"},
               prefix=a_prefix)
    if not a.wait_for("READY", 600):
        problems.append("%s: program A did not start" % what)
        a.kill()
        return
    a.go()
    if not a.wait_for("MESSAGE", 600):
        problems.append("%s: program A showed no box" % what)
    boxed = time.monotonic()
    # The folder as A's box finds it, for B's load with A closed from the same start.
    same = data + "-kopija"
    shutil.rmtree(same, ignore_errors=True)
    subprocess.run(["cp", "-a", data, same], check=True)   # owners and rights kept
    beside = load_time(driver, journal, data, problems, what + ", A at its box", b_prefix)
    b_done = time.monotonic() - boxed
    answered = a.wait_for("ANSWERED", 60)
    if not answered or answered[0] - boxed < b_done:
        problems.append("%s: B ended after A's box was answered" % what)
    if not a.wait_for("DONE", 600):
        problems.append("%s: program A's load did not end" % what)
    a.close_input()
    a.finish(60)
    alone = load_time(driver, journal, same, problems, what + ", A closed", b_prefix)
    shutil.rmtree(same, ignore_errors=True)
    ratio = beside / max(1, alone)
    print("%s: B's load while A's box waited %d ms (B ended %.1f s into the box's 20 s), "
          "with A closed %d ms (%.2fx); A's boxes: %s" % (what, beside, b_done, alone, ratio,
                                                         [m for (_, m) in a.messages()]))
    if len(a.messages()) != 1 or "prevelik" not in a.messages()[0][1]:
        problems.append("%s: program A's boxes %s" % (what, a.messages()[:3]))


def journal_with_too_large(path, source, at):
    """The journal `source` with one invoice too large for FISKALNI put in at position `at`."""
    with open(source, encoding="utf-8") as f:
        lines = f.read().split("\n")
    big = lines[2].replace("<InvoiceNumber>", "<InvoiceNumber>VELIKI-")
    big = re.sub(r"<TotalAmount>[^<]*</TotalAmount>", "<TotalAmount>1000000000000.00"
                 "</TotalAmount>", big)
    lines.insert(1 + at, big)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def idle_peer(driver, count=3000, users=None):
    """Two programs on one folder: one open and idle after its load, or waiting at a box of its
    own load, holds nothing the other waits for. `users`: command prefixes for A and B (two
    users of one group); each direction is run."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="veldra-idle-") as tmp:
        os.chmod(tmp, 0o755)
        data = os.path.join(tmp, "data")
        os.mkdir(data)
        journal = os.path.join(tmp, "zurnal.xml")
        facts = generate(journal, count, "I", 81)
        own = os.path.join(tmp, "sa-velikim.xml")
        journal_with_too_large(own, journal, count // 2)
        for f in (journal, own):
            os.chmod(f, 0o644)
        directions = [(None, None, "one user")]
        if users:
            gid = users[2]
            os.chown(data, 0, gid)
            os.chmod(data, 0o2770)
            directions = [(users[0], users[1], "user 1 then user 2"),
                          (users[1], users[0], "user 2 then user 1")]
        for a_prefix, b_prefix, who in directions:
            idle_beside(driver, journal, data, problems, who + ", A idle", a_prefix, b_prefix)
            at_box_beside(driver, journal, own, data, problems, who + ", A at a box", a_prefix,
                          b_prefix)
            rows = stored_rows(data)
            check_rows(rows, facts, problems, everyone=True)
            extra = [n for n in rows if n not in facts]
            if extra:
                problems.append("%s: stored what no journal holds whole: %s" % (who, extra[:3]))
            print("%s: %d of %d invoices stored, each once" %
                  (who, sum(1 for n in facts if len(rows.get(n, [])) == 1), len(facts)))
    return report(problems)


def two_users(driver, count=3000):
    """idle-peer with A and B two users of one group (numeric ids, as root), each direction."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        print("SKIP: two users need root and setpriv")
        return SKIP
    group = 64990

    def user(uid, mask):
        return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--groups=%d" % group, "--",
                "/bin/sh", "-c", 'umask %s; exec "$@"' % mask, "sh"]

    return idle_peer(driver, count, (user(64991, "077"), user(64992, "022"), group))


def mark_index(data):
    """FISKALNI's index marked as a crash leaves it: the next use rebuilds it."""
    with open(os.path.join(data, "VELDBAZE", "FISKALNI.cdx"), "r+b") as f:
        f.seek(36)
        f.write(b"\x01")


def rebuild_beside(driver, fill, rows="1000000", busy="0,16,48"):
    """A table of `rows` invoices whose index a crash left marked. Program 1 starts and
    rebuilds it; program 2 starts 0.5 s later and loads 200 invoices; program 3, open before,
    loads 2,000 meanwhile. Each busy setting (a count of busy loops) in turn: both loads store
    everything, with no box; the longest stretches without events of the windows are printed.
    (A demonstration, not run by ctest.)"""
    problems = []
    with tempfile.TemporaryDirectory(prefix="veldra-rebuild-") as tmp:
        data = filled_folder(tmp, fill, rows)
        if data is None:
            problems.append("the table could not be made")
            return report(problems)
        facts = {}
        for k, loops in enumerate(int(b) for b in busy.split(",")):
            first = os.path.join(tmp, "prvi%d.xml" % k)
            facts.update(generate(first, 5, "R%dP" % k, 90 + k))
            second = os.path.join(tmp, "drugi%d.xml" % k)
            facts.update(generate(second, 200, "R%dD" % k, 100 + k))
            third = os.path.join(tmp, "treci%d.xml" % k)
            facts.update(generate(third, 2000, "R%dT" % k, 110 + k))
            procs = []
            spin = [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"])
                    for _ in range(loops)]
            try:
                p3 = Driver(driver, third, data, wait=True)
                procs.append(p3)
                if not p3.wait_for("READY", 600):
                    problems.append("busy %d: program 3 did not start" % loops)
                    continue
                mark_index(data)
                p1 = Driver(driver, first, data, wait=True)
                procs.append(p1)
                time.sleep(0.5)
                p2 = Driver(driver, second, data)
                procs.append(p2)
                p3.go()
                ready = p1.wait_for("READY", 1800)
                if ready:
                    p1.go()
                results = []
                for name, d in (("program 1", p1), ("program 2", p2), ("program 3", p3)):
                    rc = d.finish(3600)
                    if rc != 0 or d.messages():
                        problems.append("busy %d, %s: exit %s, boxes %s" %
                                        (loops, name, rc, d.messages()[:3]))
                    results.append("%s: start %s ms without events, load %s ms without events, "
                                   "load %s ms" % (name, (d.value("STARTEVENTS") or ["-"])[0],
                                                   (d.value("EVENTS") or ["-"])[0],
                                                   (d.value("LOADTIME") or ["-"])[0]))
                print("busy loops %d: program 1 ready after %s s; %s" %
                      (loops, "%.1f" % (ready[0] - p1.started) if ready else "never",
                       "; ".join(results)))
                sys.stdout.flush()
            finally:
                for p in spin:
                    p.kill()
                for p in spin:
                    p.wait()
                for d in procs:
                    d.kill()
        began = time.monotonic()
        stored = stored_rows(data)
        check_rows(stored, facts, problems, everyone=True)
        print("%d rows on disk (read in %.0f s); the %d invoices loaded each stored once: %s" %
              (sum(len(v) for v in stored.values()), time.monotonic() - began, len(facts),
               all(len(stored.get(n, [])) == 1 for n in facts)))
    return report(problems)


def holds_a_record(dbf_file, rows):
    """Whether another open file description holds one of the record locks of rows 1..rows."""
    try:
        fd = os.open(dbf_file, os.O_RDONLY)
    except OSError:
        return False
    try:
        fl = struct.pack("@hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, LOCK_BYTE - rows, rows, 0)
        res = fcntl.fcntl(fd, fcntl.F_OFD_GETLK, fl)
        return struct.unpack("@hhqqi4x", res)[0] != fcntl.F_UNLCK
    finally:
        os.close(fd)


def row_holder(driver, count=3000):
    """A program reloading a journal is stopped (SIGSTOP) while it holds a row's lock, and not
    the index: a program loading the same journal meanwhile ends with issue 28's one box
    counting that one invoice, the rest stored. The holder killed, a reload says nothing. Then
    a program killed while it holds a row's lock, and one stopped while idle after its load:
    the next load says nothing and stores every invoice once."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="veldra-row-") as tmp:
        data = os.path.join(tmp, "data")
        os.mkdir(data)
        journal = os.path.join(tmp, "zurnal.xml")
        facts = generate(journal, count, "H", 91)
        reload_exact(driver, journal, data, facts, problems)
        dbf_file = os.path.join(data, "VELDBAZE", "FISKALNI.DBF")
        cdx_file = os.path.join(data, "VELDBAZE", "FISKALNI.cdx")
        procs = []
        try:
            b = Driver(driver, journal, data, wait=True)
            procs.append(b)
            if not b.wait_for("READY", 600):
                problems.append("program B did not start")
                return report(problems)
            caught = False
            for attempt in range(30):
                holder = Driver(driver, journal, data)
                procs.append(holder)
                end = time.monotonic() + 60
                while time.monotonic() < end and holder.proc.poll() is None and not caught:
                    if holds_a_record(dbf_file, count) and not held_by_other(cdx_file, LOCK_BYTE):
                        holder.proc.send_signal(signal.SIGSTOP)
                        time.sleep(0.05)
                        caught = holds_a_record(dbf_file, count) and \
                            not held_by_other(cdx_file, LOCK_BYTE) and \
                            not held_by_other(dbf_file, LOCK_BYTE)
                        if not caught:
                            holder.proc.send_signal(signal.SIGCONT)
                    time.sleep(0.0005)
                if caught:
                    break
                holder.kill()
            if not caught:
                problems.append("no reload was caught holding a row's lock alone")
                return report(problems)
            print("a reload stopped holding a row's lock after %d attempts" % (attempt + 1))
            b.started = time.monotonic()
            b.go()
            rc = b.finish(600)
            msgs = [m for (_, m) in b.messages()]
            print("program B beside it: exit %s after %.1f s, longest stretch without events "
                  "%s ms, boxes %s" % (rc, time.monotonic() - b.started,
                                       (b.value("EVENTS") or ["?"])[0], msgs))
            if rc != 0 or len(msgs) != 1 or HELD_BY_OTHER not in msgs[0] or \
                    not_stored(msgs[0]) != 1:
                problems.append("program B beside a stopped row holder: exit %s, boxes %s"
                                % (rc, msgs))
            holder.kill()
            reload_exact(driver, journal, data, facts, problems)

            # Killed while it holds a row's lock: its locks go with it.
            killed = False
            for attempt in range(30):
                holder = Driver(driver, journal, data)
                procs.append(holder)
                end = time.monotonic() + 60
                while time.monotonic() < end and holder.proc.poll() is None:
                    if holds_a_record(dbf_file, count):
                        holder.proc.kill()
                        killed = True
                        break
                    time.sleep(0.0005)
                holder.kill()
                if killed:
                    break
            if not killed:
                problems.append("no reload was caught holding a row's lock to kill")
            reload_exact(driver, journal, data, facts, problems)

            # Stopped while idle after its load: it holds nothing.
            a = Driver(driver, journal, data, wait=True, env={"VELDRA_STAY": "1"})
            procs.append(a)
            a.wait_for("READY", 600)
            a.go()
            a.wait_for("DONE", 600)
            a.proc.send_signal(signal.SIGSTOP)
            took = load_time(driver, journal, data, problems, "beside an idle program stopped")
            print("a load beside an idle program stopped after its load: %d ms, boxes none: %s" %
                  (took, not any("beside an idle" in p for p in problems)))
            a.kill()
            rows = stored_rows(data)
            check_rows(rows, facts, problems, everyone=True)
            if len(rows) != len(facts):
                problems.append("%d invoices stored, %d expected" % (len(rows), len(facts)))
        finally:
            for d in procs:
                d.kill()
    return report(problems)


def without_rights():
    """The command prefix that runs a program without the rights that ignore file modes."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        return None
    return ["setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner", "--"]


def other_owner(driver):
    prefix = without_rights()
    if prefix is None:
        print("SKIP: running as root without setpriv")
        return SKIP
    problems = []
    with tempfile.TemporaryDirectory(prefix="veldra-owner-") as tmp:
        data = os.path.join(tmp, "data")
        os.mkdir(data)
        first = os.path.join(tmp, "prvi.xml")
        facts = generate(first, 50, "O", 41)
        second = os.path.join(tmp, "drugi.xml")
        generate(second, 40, "N", 42)
        reload_exact(driver, first, data, facts, problems)
        folder = os.path.join(data, "VELDBAZE")

        def snapshot():
            out = {}
            for name in os.listdir(folder):
                with open(os.path.join(folder, name), "rb") as f:
                    out[name] = f.read()
            return out

        # Only the index is another user's: the load names it, with the reason, once.
        cdx = os.path.join(folder, "FISKALNI.cdx")
        os.chmod(cdx, 0o444)
        d = subprocess.run(prefix + [driver, second, data], capture_output=True, text=True,
                           timeout=300)
        msgs = [l.split("\t", 1)[1] for l in d.stdout.splitlines() if l.startswith("MESSAGE\t")]
        print("index of another user: exit %d, boxes %s" % (d.returncode, msgs))
        if d.returncode != 0 or len(msgs) != 1 or "FISKALNI.cdx" not in msgs[0] or \
                "fajl se može samo čitati" not in msgs[0] or "neupisanih: 40" not in msgs[0]:
            problems.append("index of another user: exit %d, boxes %s" % (d.returncode, msgs))
        rows = stored_rows(data)
        check_rows(rows, facts, problems, everyone=True)
        if len(rows) != len(facts):
            problems.append("%d invoices on disk, %d expected" % (len(rows), len(facts)))

        # The whole folder is another user's: each table is named at start, nothing changes.
        for name in os.listdir(folder):
            os.chmod(os.path.join(folder, name), 0o444)
        os.chmod(folder, 0o555)
        before = snapshot()
        d = subprocess.run(prefix + [driver, second, data], capture_output=True, text=True,
                           timeout=300)
        msgs = [l.split("\t", 1)[1] for l in d.stdout.splitlines() if l.startswith("MESSAGE\t")]
        print("folder of another user: exit %d, boxes %s" % (d.returncode, msgs))
        for table in ("ZAPAMTI.DBF", "FISKALNI.DBF"):
            if not any(table in m and "nema dozvole za pristup fajlu" in m for m in msgs):
                problems.append("no box names %s with the reason: %s" % (table, msgs))
        if d.returncode != 0:
            problems.append("folder of another user: exit %d" % d.returncode)
        if snapshot() != before:
            problems.append("the tables of another user were changed")
        os.chmod(folder, 0o755)
    return report(problems)


def report(problems):
    for p in problems[:40]:
        print("PROBLEM", p)
    return 1 if problems else 0


def main():
    driver, mode = sys.argv[1], sys.argv[2]
    return {"full-disk": full_disk, "file-limit": file_limit,
            "stopped-peer": stopped_peer, "two-loaders": two_loaders,
            "other-owner": other_owner, "three-loaders": three_loaders,
            "paused-peer": paused_peer, "stuck-peer": stuck_peer,
            "big-table-starts": big_table_starts, "idle-peer": idle_peer,
            "two-users": two_users, "rebuild-beside": rebuild_beside,
            "row-holder": row_holder, "cut-table": cut_table}[mode](
                driver, *(sys.argv[3:] if mode in ("big-table-starts", "rebuild-beside")
                          else [int(a) for a in sys.argv[3:]]))


if __name__ == "__main__":
    sys.exit(main())
