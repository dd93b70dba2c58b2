// An index belongs to its table: one copied from another data folder, or an older copy of the
// table's own with the same record count but other keys, is rebuilt at open, and reloading
// the invoices then keeps one row per invoice. Bad input: a table file that is a folder, a
// header that counts more rows than the file holds, a file system that refuses locks.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <set>

#include "helper_store.h"
#include "platform/filelock.h"
#include "store/table.h"

using namespace veldra;
using namespace veldra::store;

namespace {
std::string pad(std::string s, std::size_t w) {
    s.resize(w, ' ');
    return s;
}

// Invoices "R-<first>" .. "R-<first + n - 1>", stored as the journal load stores them.
void load(Table &t, int first, int n, double total) {
    t.setOrder("FISKALNI");
    for (int i = first; i < first + n; ++i) {
        std::string number = "R-" + std::to_string(i);
        if (t.seek(pad("101", 13) + pad("BE1", 8) + pad(number, 30)))
            QVERIFY(t.lock());
        else
            QVERIFY(t.append());
        QVERIFY(t.put("PIB", Value("101")) && t.put("BE", Value("BE1")) &&
                t.put("INV_NUMBER", Value(number)) && t.put("UKUPNO", Value(total, 2)));
    }
    QVERIFY(t.commit());
}

// Invoice numbers of the table's rows, in record order.
std::vector<std::string> numbers(Table &t) {
    std::vector<std::string> v;
    for (long r = 1; r <= t.lastRec(); ++r) {
        t.goTo(r);
        v.push_back(t.get("INV_NUMBER").text());
    }
    return v;
}
}   // namespace

class TstBinding : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::string path(const QString &name) { return (dir.path() + "/" + name).toStdString(); }

    std::string invoiceTable(const QString &name, int first, int n) {
        std::string p = path(name);
        QDir().mkpath(QFileInfo(QString::fromStdString(p)).path());
        [&] {
            QVERIFY(Table::create(p, storetest::invoiceFields()));
            auto t = Table::open(p, false);
            storetest::invoiceTags(*t);
            load(*t, first, n, 1);
        }();
        return p;
    }

    // Opens the table, checks its tags against it, reloads every invoice and finds exactly one
    // row per invoice.
    void reloadKeepsOneRowEach(const std::string &p, int first, int n) {
        storetest::ErrorLog log;
        auto t = Table::open(p, false);
        QVERIFY(t);
        QCOMPARE(t->check(), std::string());
        load(*t, first, n, 2);
        QCOMPARE(t->lastRec(), long(n));
        auto got = numbers(*t);
        std::set<std::string> unique(got.begin(), got.end());
        QCOMPARE(unique.size(), std::size_t(n));
        for (long r = 1; r <= n; ++r) {
            t->goTo(r);
            QCOMPARE(t->get("UKUPNO").num(), 2.0);
        }
        QCOMPARE(t->check(), std::string());
        QVERIFY(log.records.empty());
    }

private slots:
    void indexFromAnotherDataFolder() {
        // Same structure, same record count, other invoices.
        std::string ours = invoiceTable("a/FISKALNI", 0, 300);
        std::string theirs = invoiceTable("b/FISKALNI", 5000, 300);
        QVERIFY(QFile::remove(QString::fromStdString(ours + ".cdx")));
        QVERIFY(QFile::copy(QString::fromStdString(theirs + ".cdx"),
                            QString::fromStdString(ours + ".cdx")));
        reloadKeepsOneRowEach(ours, 0, 300);
    }

    void olderCopyOfItsOwnIndex() {
        std::string p = invoiceTable("c/FISKALNI", 0, 300);
        const QString cdx = QString::fromStdString(p + ".cdx");
        QVERIFY(QFile::copy(cdx, cdx + ".old"));
        {
            // The same keys on other rows: invoice numbers reversed, the count unchanged.
            auto t = Table::open(p, false);
            for (long r = 1; r <= 300; ++r) {
                t->goTo(r);
                QVERIFY(t->lock());
                QVERIFY(t->put("INV_NUMBER", Value("R-" + std::to_string(300 - r))));
            }
            QVERIFY(t->commit());
        }
        QVERIFY(QFile::remove(cdx));
        QVERIFY(QFile::rename(cdx + ".old", cdx));
        reloadKeepsOneRowEach(p, 0, 300);
    }

    // A data folder copied whole, each copy then storing one invoice of its own: the two
    // tables and indexes took one change each, alike. The copy's index moved across is
    // rebuilt, so loading the copy's invoice adds a row instead of overwriting ours.
    void indexFromACopyOfTheWholeFolder() {
        std::string ours = invoiceTable("g/FISKALNI", 0, 300);
        QVERIFY(QDir().mkpath(dir.path() + "/h"));
        std::string theirs = path("h/FISKALNI");
        for (const char *ext : {".DBF", ".cdx"})
            QVERIFY(QFile::copy(QString::fromStdString(ours + ext),
                                QString::fromStdString(theirs + ext)));
        for (auto [p, first] : {std::pair{ours, 1000}, std::pair{theirs, 2000}}) {
            auto t = Table::open(p, false);
            QVERIFY(t);
            load(*t, first, 1, 1);
        }
        QVERIFY(QFile::remove(QString::fromStdString(ours + ".cdx")));
        QVERIFY(QFile::rename(QString::fromStdString(theirs + ".cdx"),
                              QString::fromStdString(ours + ".cdx")));
        storetest::ErrorLog log;
        auto t = Table::open(ours, false);
        QVERIFY(t);
        QCOMPARE(t->check(), std::string());
        load(*t, 2000, 1, 1);
        QCOMPARE(t->lastRec(), 302L);
        auto got = numbers(*t);
        std::set<std::string> unique(got.begin(), got.end());
        QCOMPARE(unique.size(), std::size_t(302));
        QVERIFY(unique.count(pad("R-1000", 30)) && unique.count(pad("R-2000", 30)));
        QVERIFY(log.records.empty());
    }

    // Records whose first byte is neither blank nor "*": listed at open, which changes
    // nothing; passed over by seeks and skips, refused to writes, carried unchanged by a copy.
    void damagedFirstByte() {
        std::string p = invoiceTable("i/FISKALNI", 0, 10);
        const QString file = QString::fromStdString(p + ".DBF");
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        const int hdrLen = uchar(bytes[8]) | uchar(bytes[9]) << 8;
        const int recLen = uchar(bytes[10]) | uchar(bytes[11]) << 8;
        bytes[hdrLen + 3 * recLen] = 'X';    // record 4: "R-3"
        bytes[hdrLen + 6 * recLen] = '\0';   // record 7: "R-6"
        f.seek(0);
        f.write(bytes);
        f.close();
        storetest::ErrorLog log;
        auto t = Table::open(p, false);
        QVERIFY(t);
        QCOMPARE(t->damagedRecords(), (std::vector<long>{4, 7}));
        QCOMPARE(t->damagedCount(), 2L);
        QVERIFY(log.records.empty());
        t->setOrder("FISKALNI");
        QVERIFY(!t->seek(pad("101", 13) + pad("BE1", 8) + pad("R-3", 30)));
        long rows = 0;
        for (t->goTop(); !t->eof(); t->skip())
            ++rows;
        QCOMPARE(rows, 8L);
        t->goTo(4);
        QVERIFY(t->lock());
        QVERIFY(!t->put("UKUPNO", Value(5.0, 2)));
        QVERIFY(!t->setDeleted(true));
        QCOMPARE(log.settled, 2);
        QCOMPARE(lastFailure().fileName, p + ".DBF");
        QVERIFY(lastFailure().description.find("slog 4") != std::string::npos);
        // The load stores those invoices in rows of their own.
        load(*t, 0, 10, 3);
        QCOMPARE(t->lastRec(), 12L);
        t.reset();
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray after = f.readAll();
        for (int r : {4, 7})
            QCOMPARE(after.mid(hdrLen + (r - 1) * recLen, recLen),
                     bytes.mid(hdrLen + (r - 1) * recLen, recLen));
        // A copy (as a migration makes) keeps them as they are, and lists them again.
        std::string copy = path("i/COPY");
        QVERIFY(Table::create(copy, storetest::invoiceFields()));
        {
            auto to = Table::open(copy, true);
            auto from = Table::open(p, false, true);
            QVERIFY(to && from);
            QVERIFY(to->appendFrom(*from));
        }
        auto c = Table::open(copy, false);
        QVERIFY(c);
        QCOMPARE(c->damagedRecords(), (std::vector<long>{4, 7}));
        c->goTo(4);
        QCOMPARE(c->get("INV_NUMBER").text(), pad("R-3", 30));
    }

    void tableFileThatIsAFolder() {
        QVERIFY(QDir().mkpath(dir.path() + "/d/FISKALNI.DBF"));
        storetest::ErrorLog log;
        QVERIFY(!Table::open(path("d/FISKALNI"), false));
        QCOMPARE(log.settled, 1);
        QCOMPARE(log.records.size(), std::size_t(1));
        QCOMPARE(lastFailure().fileName, path("d/FISKALNI.DBF"));
    }

    void fileSystemRefusingLocks() {
        std::string p = invoiceTable("e/FISKALNI", 0, 10);
        const QString file = QString::fromStdString(p + ".DBF");
        QByteArray before;
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            before = f.readAll();
        }
        storetest::ErrorLog log;
        platform::failNthIo(platform::IoKind::Lock, -1);
        auto t = Table::open(p, false);
        platform::failNthIo(platform::IoKind::Lock, 0);
        QVERIFY(!t);
        QCOMPARE(log.settled, 1);
        QCOMPARE(lastFailure().fileName, p + ".DBF");
        QVERIFY(failureText(lastFailure()).find(p + ".DBF") != std::string::npos);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    void headerCountingMoreRowsThanTheFileHolds() {
        std::string p = invoiceTable("f/FISKALNI", 0, 10);
        const QString file = QString::fromStdString(p + ".DBF");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(4);
            f.write("\x0b\x00\x00\x00", 4);   // 11 rows, the file holds 10
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        storetest::ErrorLog log;
        // Opened read-only it is refused, the file named and left as it is; opened to be
        // written it is mended to the rows the file holds.
        QVERIFY(!Table::open(p, false, true));
        QCOMPARE(log.settled, 1);
        QCOMPARE(lastFailure().fileName, p + ".DBF");
        QVERIFY(lastFailure().description.find("11") != std::string::npos);
        f.seek(0);
        QCOMPARE(f.readAll(), before);
        auto t = Table::open(p, false);
        QVERIFY(t);
        QCOMPARE(t->lastRec(), 10L);
        QCOMPARE(t->cutRepair().counted, 11L);
        QCOMPARE(log.settled, 1);
    }
};

QTEST_GUILESS_MAIN(TstBinding)
#include "tst_binding.moc"
