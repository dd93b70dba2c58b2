// ctest-label: locale
// Independent readers and writers agree with the table store: python3-dbf reads our tables
// (and writes one we read), index_dump walks our compound index tags.
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <random>

#include "helper_store.h"
#include "store/table.h"

using namespace veldra;
using namespace veldra::store;

namespace {
// Debian's interpreter: the one that sees the packaged dbf module.
const char *kPython = "/usr/bin/python3";

// Starts the program and waits up to 60 seconds for it. When `code` is given, it receives the exit
// code for a normal exit, or -1 when the process crashed. Anything on stderr is passed on as a
// warning, and stdout is returned decoded as UTF-8.
QString run(const QString &program, const QStringList &args, int *code = nullptr) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    QByteArray err = p.readAllStandardError();
    if (!err.isEmpty())
        qWarning("%s", err.constData());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Returns true only when the interpreter can import the dbf module and exits with 0; the tests
// that need python skip themselves otherwise.
bool pythonDbf() {
    int code = -1;
    run(kPython, {"-c", "import dbf"}, &code);
    return code == 0;
}
}   // namespace

class TstInterop : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Builds a path inside the temporary directory, without an extension; the tests add ".DBF" or
    // ".cdx" to it where a file is named directly.
    std::string path(const char *name) { return (dir.path() + "/" + name).toStdString(); }

private slots:
    void ourTableReadByPython() {
        if (!pythonDbf())
            QSKIP("python3-dbf is not installed");
        // The table holds a field of each kind: character, numeric with and without decimals,
        // date, logical and memo.
        std::string p = path("NASA");
        QVERIFY(Table::create(p, {{"NAZIV", 'C', 20, 0},
                                  {"IZNOS", 'N', 12, 2},
                                  {"KOL", 'N', 5, 0},
                                  {"DAN", 'D', 8, 0},
                                  {"OK", 'L', 1, 0},
                                  {"NAPOMENA", 'M', 10, 0}}));
        struct Row {
            const char *naziv;
            double iznos;
            int kol;
            Date dan;
            bool ok;
            std::string memo;
            bool del;
        };
        // The rows cover the edge cases: Latin and Cyrillic text, a memo with CR LF, a 900-byte
        // memo, empty dates, an empty name, negative and large amounts, and two deleted rows.
        std::vector<Row> rows = {
            {"Šećer i Đak", -1234.56, 7, Date::fromYmd(2024, 2, 29), true, "prva\r\nnapomena ćčž",
             false},
            {"obrisan", 0.5, 0, Date{}, false, "", true},
            {"Ђорђе", 99999999.99, -999, Date::fromYmd(1999, 12, 31), false, std::string(900, 'z'),
             false},
            {"", 0, 1, Date::fromYmd(2000, 1, 1), true, "", false},
            {"i on obrisan", 0.01, 2, Date{}, true, "x", true},
        };
        {
            // Opened shared. The tag exists before the appends, so each appended row is indexed as
            // it is written.
            auto t = Table::open(p, false);
            QVERIFY(t->createTag("NAZIV", "UPPER(NAZIV)"));
            for (const Row &r : rows) {
                QVERIFY(t->append());
                t->put("NAZIV", Value(r.naziv));
                t->put("IZNOS", Value(r.iznos, 2));
                t->put("KOL", Value(r.kol));
                t->put("DAN", Value(r.dan));
                t->put("OK", Value(r.ok));
                t->put("NAPOMENA", Value(r.memo));
                // The deleted flag is set after the fields, on the row that append has just made
                // current.
                t->setDeleted(r.del);
            }
            // The last appended row stays locked until unlock. The block then closes the table
            // before python reads the file.
            t->unlock();
            QCOMPARE(t->check(), std::string());
        }
        // Prints one line per record, deleted ones included, with fields joined by '|'. Names are
        // trimmed, amounts use two decimals, and empty dates print as ''. CR and LF in memos are
        // made visible so that a memo cannot split a record across lines.
        const char *script = R"(
import dbf, sys
t = dbf.Table(sys.argv[1], codepage='utf8')
t.open(dbf.READ_ONLY)
for r in t:
    f = [str(dbf.is_deleted(r)), r.naziv.rstrip(), '%.2f' % r.iznos, '%d' % r.kol,
         r.dan.isoformat() if r.dan else '', str(r.ok), r.napomena.replace('\r', '<CR>').replace('\n', '<LF>')]
    sys.stdout.write('|'.join(f) + '\n')
)";
        QString out = run(kPython, {"-c", script, QString::fromStdString(p + ".DBF")});
        // SkipEmptyParts drops the piece after the final newline. A row with an empty name still
        // gives a non-empty line because of its separators.
        QStringList lines = out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), int(rows.size()));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row &r = rows[i];
            int y, m, d;
            r.dan.toYmd(y, m, d);
            // An empty date expects an empty field, matching python's '' for a date it reads as
            // false.
            QString date = r.dan.empty() ? QString() : QString::asprintf("%04d-%02d-%02d", y, m, d);
            QString memo =
                QString::fromStdString(r.memo).replace("\r", "<CR>").replace("\n", "<LF>");
            // The expected line follows the script's field order. Rows are compared in record
            // order, so deleted rows keep their place.
            QString expect = QStringList{r.del ? "True" : "False",
                                         QString::fromUtf8(r.naziv),
                                         QString::asprintf("%.2f", r.iznos),
                                         QString::number(r.kol),
                                         date,
                                         r.ok ? "True" : "False",
                                         memo}
                                 .join('|');
            QCOMPARE(lines[int(i)], expect);
        }
    }

    void pythonTableReadByUs() {
        if (!pythonDbf())
            QSKIP("python3-dbf is not installed");
        // Python writes an 'fp' table with a memo field: three rows, the third deleted, with an
        // empty date, a None logical and an empty memo among them.
        const char *script = R"(
import dbf, datetime, sys
t = dbf.Table(sys.argv[1], 'NAZIV C(12); IZNOS N(10,2); DAN D; OK L; NAPOMENA M', dbf_type='fp', codepage='utf8')
t.open(dbf.READ_WRITE)
t.append(('Šećer', -12.5, datetime.date(2024, 2, 29), True, 'duga\r\nnapomena'))
t.append(('Ana', 0.5, None, False, ''))
t.append(('obrisan', 3, datetime.date(2000, 1, 1), None, 'x'))
dbf.delete(t[2])
t.close()
)";
        int code = -1;
        run(kPython, {"-c", script, dir.path() + "/pisao.dbf"}, &code);
        QCOMPARE(code, 0);
        // Collects the store's error reports; it is checked for emptiness only after the table is
        // closed, so errors raised on close are caught too.
        storetest::ErrorLog log;
        auto t = Table::open(path("pisao"), false);
        QVERIFY(t);
        QCOMPARE(t->lastRec(), 3L);
        // C(12) is padded to 12 bytes: "Šećer" is 7 UTF-8 bytes (Š and ć take two each), followed
        // by 5 spaces.
        QCOMPARE(t->get("NAZIV").text(), std::string("Šećer     "));   // 12 bytes
        QCOMPARE(t->get("IZNOS").num(), -12.5);
        QCOMPARE(t->get("DAN").date(), Date::fromYmd(2024, 2, 29));
        QCOMPARE(t->get("OK").logical(), true);
        QCOMPARE(t->get("NAPOMENA").text(), std::string("duga\r\nnapomena"));
        // With no order set, skip moves to the next record number.
        t->skip();
        QCOMPARE(t->get("IZNOS").num(), 0.5);
        QVERIFY(t->get("DAN").date().empty());
        QCOMPARE(t->get("NAPOMENA").text(), std::string());
        t->skip();
        QVERIFY(t->deleted());
        QCOMPARE(t->get("NAPOMENA").text(), std::string("x"));
        // Our writes into a foreign table stay readable by its writer.
        t->goTo(2);
        // The record must be locked before put can change an existing row.
        QVERIFY(t->lock());
        QVERIFY(t->put("NAPOMENA", Value("dodato")));
        // Adds a tag to a table that python created without one; the check then walks it.
        QVERIFY(t->createTag("NAZIV", "NAZIV"));
        QCOMPARE(t->check(), std::string());
        // Closing the table flushes the change before python reads the same file.
        t.reset();
        QVERIFY(log.records.empty());
        QString out = run(
            kPython,
            {"-c",
             "import dbf,sys\nt=dbf.Table(sys.argv[1]);t.open(dbf.READ_ONLY);print(t[1].napomena)",
             dir.path() + "/pisao.dbf"});
        QCOMPARE(out.trimmed(), QString("dodato"));
    }

    void indexDumpWalksOurTags() {
        if (!QFileInfo::exists("/usr/bin/index_dump"))
            QSKIP("index_dump (libdbd-xbase-perl) is not installed");
        std::string p = path("FISK");
        QVERIFY(Table::create(p, storetest::invoiceFields()));
        auto t = Table::open(p, false);
        // The FISKALNI tag dumped below is made by this helper.
        storetest::invoiceTags(*t);
        QVERIFY(t->createTag("UKUPNO", "UKUPNO"));
        QVERIFY(t->createTag("DATUM", "DATUM"));
        // The fixed seed repeats the same data on every run. rng() % 5 and % 3 give few PIB and BE
        // values, so equal key prefixes are common.
        std::mt19937 rng(7);
        const int n = 3000;   // enough for three levels in the 51-byte tag
        for (int i = 0; i < n; ++i) {
            QVERIFY(t->append());
            t->put("PIB", Value(std::to_string(100000000 + rng() % 5)));
            t->put("BE", Value("BE" + std::to_string(rng() % 3)));
            t->put("INV_NUMBER", Value("R-" + std::to_string(rng() % 100000)));
            t->put("DATUM", Value(Date::fromYmd(2023, 1 + int(rng() % 12), 1 + int(rng() % 28))));
            t->put("UKUPNO", Value(double(int(rng() % 200000)) / 100.0 - 1000, 2));
            // Every 50th row gets an empty date: rows 1, 51, …, 2951, 60 in all.
            if (i % 50 == 0)
                t->put("DATUM", Value(Date{}));
        }
        t->unlock();
        QCOMPARE(t->check(), std::string());
        // Expected orders computed here, independently of the engine's key functions.
        std::vector<std::tuple<std::string, double, long>> recs;
        for (long r = 1; r <= n; ++r) {
            t->goTo(r);
            recs.emplace_back(t->get("PIB").text() + t->get("BE").text() +
                                  t->get("INV_NUMBER").text(),
                              t->get("UKUPNO").num(), r);
        }
        // Indexed by record number; element 0 is unused.
        std::vector<long> dates(n + 1);
        for (long r = 1; r <= n; ++r) {
            t->goTo(r);
            dates[r] = long(t->get("DATUM").date().jd);
        }
        // Closing the table leaves the index complete on disk before the external reader walks it.
        t.reset();
        // Runs index_dump on one tag and keeps the last space-separated field of each output line,
        // which is the record number.
        auto dump = [&](const char *type, const char *tag, QStringList extra = {}) {
            QStringList args = QStringList{QString("--type=") + type} + extra +
                               QStringList{QString::fromStdString(p + ".cdx"), tag};
            std::vector<long> got;
            for (const QString &l :
                 run("/usr/bin/index_dump", args).split('\n', Qt::SkipEmptyParts))
                got.push_back(l.section(' ', -1).toLong());
            return got;
        };
        auto byKey = recs;
        std::sort(byKey.begin(), byKey.end(), [](auto &a, auto &b) {
            return std::tie(std::get<0>(a), std::get<2>(a)) <
                   std::tie(std::get<0>(b), std::get<2>(b));
        });
        std::vector<long> expect;
        for (auto &x : byKey)
            expect.push_back(std::get<2>(x));
        QCOMPARE(dump("char", "FISKALNI"), expect);
        auto byNum = recs;
        std::sort(byNum.begin(), byNum.end(), [](auto &a, auto &b) {
            return std::tie(std::get<1>(a), std::get<2>(a)) <
                   std::tie(std::get<1>(b), std::get<2>(b));
        });
        expect.clear();
        for (auto &x : byNum)
            expect.push_back(std::get<2>(x));
        QCOMPARE(dump("num", "UKUPNO"), expect);
        expect.clear();
        for (long r = 1; r <= n; ++r)
            expect.push_back(r);
        // Record numbers are already in ascending order, so the stable sort keeps equal dates in
        // record order, matching the tie-break used above.
        std::stable_sort(expect.begin(), expect.end(),
                         [&](long a, long b) { return dates[a] < dates[b]; });
        // This reader version fails on its own date decoding; a date key is the Julian day as
        // a sortable double, so it is walked as a numeric key.
        QCOMPARE(dump("num", "DATUM"), expect);
        // A seek through the interior nodes lands on the first key at or after the start.
        // (A key held by one record only: the reader does not promise the first of equal keys.)
        int at = n / 2;
        // Moves forward from the middle until the key differs from both of its neighbours, so the
        // expected first hit is one record.
        while (std::get<0>(byKey[at]) == std::get<0>(byKey[at - 1]) ||
               std::get<0>(byKey[at]) == std::get<0>(byKey[at + 1]))
            ++at;
        std::string from = std::get<0>(byKey[at]);
        // Trailing spaces are stripped from the start key.
        from.erase(from.find_last_not_of(' ') +
                   1);   // the reader compares start keys without their pad
        std::vector<long> tail =
            dump("char", "FISKALNI", {QString("--start=") + QString::fromStdString(from)});
        QVERIFY(!tail.empty());
        // The walk must start at that record and run to the end of the tag: n − at records.
        QCOMPARE(tail.front(), std::get<2>(byKey[at]));
        QCOMPARE(tail.size(), std::size_t(n - at));
    }
};

QTEST_GUILESS_MAIN(TstInterop)
#include "tst_interop.moc"
