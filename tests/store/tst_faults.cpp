// Failed writes, syncs and resizes of the table store, injected one at a time at every point
// of an invoice load (the n-th call fails, for every n): the load must say so; the files as
// the failure left them hold the table's keys in every tag or are marked so that every process
// rebuilds the index; and after a reopen the table and its tags must agree, with every stored
// row whole and one per invoice.
// Python's dbf reader and index_dump check a sample of the outcomes independently.
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <map>
#include <set>

#include "helper_store.h"
#include "platform/filelock.h"
#include "store/table.h"

using namespace veldra;
using namespace veldra::store;
using platform::IoKind;

namespace {
const int kRows = 2000;
const int kPreloaded = 500;   // invoices already stored: the load overwrites them

struct Invoice {
    std::string pib, be, number;
    Date date;
    double total;
};

Invoice invoice(int i) {
    return {std::to_string(100000000 + i % 7), "BE" + std::to_string(i % 3),
            "R-" + std::to_string(i), Date::fromYmd(2024, 1 + i % 12, 1 + i % 28),
            double(i * 7 % 100000) / 100.0};
}

// As stored before the load: a year earlier, so the load's overwrite changes the keys of the
// two tags on the date.
Invoice preloaded(int i) {
    Invoice v = invoice(i);
    v.date = Date::fromYmd(2023, 1 + i % 12, 1 + i % 28);
    return v;
}

std::string key(const Invoice &v) {
    auto pad = [](std::string s, std::size_t w) {
        s.resize(w, ' ');
        return s;
    };
    return pad(v.pib, 13) + pad(v.be, 8) + pad(v.number, 30);
}

// One invoice written as the journal load writes it: seek, lock or append, field writes.
bool storeInvoice(Table &t, const Invoice &v, double total) {
    if (t.seek(key(v))) {
        if (!t.lock())
            return false;
    } else if (!t.append()) {
        return false;
    }
    bool ok = t.put("PIB", Value(v.pib)) && t.put("BE", Value(v.be)) &&
              t.put("INV_NUMBER", Value(v.number)) && t.put("DATUM", Value(v.date));
    return ok && t.put("UKUPNO", Value(total, 2));
}

// The load: answers whether it reported a failure anywhere (a refused call, a failed commit
// or rows it counts as not stored).
bool loadReportsFailure(const std::string &p) {
    auto t = Table::open(p, false);
    if (!t)
        return true;
    if (!t->setOrder("FISKALNI"))
        return true;
    t->setWriteBatch(true);
    bool failed = false;
    for (int i = 0; i < kRows; ++i)
        failed = !storeInvoice(*t, invoice(i), invoice(i).total) || failed;
    failed = !t->commit() || failed;
    t->setWriteBatch(false);
    return failed || t->writeFailures() > 0;
}

QString run(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}
}   // namespace

class TstFaults : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::string base;
    long agreedCount = 0, markedCount = 0;

    // The table as the load finds it: kPreloaded invoices with old totals and dates.
    void makeBase() {
        base = (dir.path() + "/BAZA").toStdString();
        QVERIFY(Table::create(base, storetest::invoiceFields()));
        auto t = Table::open(base, true);
        storetest::invoiceTags(*t);
        t->setOrder("FISKALNI");
        for (int i = 0; i < kPreloaded; ++i)
            QVERIFY(storeInvoice(*t, preloaded(i), -1));
        QVERIFY(t->commit());
    }

    std::string trialCopy() {
        std::string p = (dir.path() + "/FISKALNI").toStdString();
        for (const char *ext : {".DBF", ".cdx"}) {
            QFile::remove(QString::fromStdString(p + ext));
            if (!QFile::copy(QString::fromStdString(base + ext), QString::fromStdString(p + ext)))
                return {};
        }
        return p;
    }

    // After a reopen: the index agrees with the table, no row is blank, one row per invoice,
    // each row holds its invoice's values (old or new total).
    void verify(const std::string &p, const char *what, long n) {
        storetest::ErrorLog log;
        auto t = Table::open(p, true);
        QVERIFY2(
            t, qPrintable(
                   QString("%1 %2: %3").arg(what).arg(n).arg(QString::fromStdString(log.last()))));
        QCOMPARE(t->check(), std::string());
        std::set<std::string> keys;
        for (long r = 1; r <= t->lastRec(); ++r) {
            t->goTo(r);
            std::string number = t->get("INV_NUMBER").text();
            QVERIFY2(number.rfind("R-", 0) == 0,
                     qPrintable(QString("%1 %2: blank row %3").arg(what).arg(n).arg(r)));
            int i = std::stoi(number.substr(2));
            Invoice v = invoice(i);
            QVERIFY(keys.insert(key(v)).second);
            QCOMPARE(t->get("PIB").text().substr(0, v.pib.size()), v.pib);
            double total = t->get("UKUPNO").num();
            QVERIFY(total == v.total || (i < kPreloaded && total == -1));
            QCOMPARE(t->get("DATUM").date(), total == -1 ? preloaded(i).date : v.date);
        }
        QVERIFY(long(keys.size()) >= kPreloaded);
    }

    // python3-dbf reads the table; index_dump walks the invoice tag in the order of the keys.
    void verifyIndependently(const std::string &p) {
        if (!QFileInfo::exists("/usr/bin/index_dump"))
            return;   // libdbd-xbase-perl (CI installs it); the store's own checks still ran
        const char *script = R"(
import dbf, sys
t = dbf.Table(sys.argv[1], codepage='utf8')
t.open(dbf.READ_ONLY)
for i, r in enumerate(t):
    if not r.inv_number.strip():
        print('BLANK', i + 1)
    print(r.pib.ljust(13) + r.be.ljust(8) + r.inv_number.ljust(30) + '|' + str(i + 1))
)";
        QStringList rows =
            run("/usr/bin/python3", {"-c", script, QString::fromStdString(p + ".DBF")})
                .split('\n', Qt::SkipEmptyParts);
        QVERIFY(!rows.isEmpty());
        std::vector<std::pair<QString, long>> byKey;
        for (const QString &l : rows) {
            QVERIFY2(!l.startsWith("BLANK"), qPrintable(l));
            byKey.emplace_back(l.section('|', 0, 0), l.section('|', 1).toLong());
        }
        std::sort(byKey.begin(), byKey.end());
        std::vector<long> expect, got;
        for (auto &k : byKey)
            expect.push_back(k.second);
        for (const QString &l : run("/usr/bin/index_dump",
                                    {"--type=char", QString::fromStdString(p + ".cdx"), "FISKALNI"})
                                    .split('\n', Qt::SkipEmptyParts))
            got.push_back(l.section(' ', -1).toLong());
        QCOMPARE(got, expect);
    }

    // Fails the n-th call of the kind for n = first, first + step, ... until a load makes
    // fewer calls (or up to `limit`).
    void everyPoint(IoKind kind, const char *what, bool staleIndex, long limit, long first,
                    long step) {
        makeBase();
        agreedCount = markedCount = 0;
        long n = first, tried = 0;
        for (; limit == 0 || n <= limit; n += step, ++tried) {
            std::string p = trialCopy();
            QVERIFY(!p.empty());
            if (staleIndex) {
                // The crash mark of an earlier run: the open rebuilds (writes, resizes).
                QFile f(QString::fromStdString(p + ".cdx"));
                QVERIFY(f.open(QIODevice::ReadWrite));
                f.seek(36);
                f.write("\x01", 1);
            }
            bool reported;
            long calls;
            {
                storetest::ErrorLog log;
                platform::failNthIo(kind, n);
                reported = loadReportsFailure(p);
                calls = platform::ioCalls(kind);
                platform::failNthIo(kind, 0);
                if (calls >= n)
                    QVERIFY2(log.settled > 0,
                             qPrintable(QString("%1 %2: no failure named").arg(what).arg(n)));
            }
            if (calls < n) {
                QVERIFY2(!reported,
                         qPrintable(QString("%1: a load without faults reported one").arg(what)));
                verify(p, what, n);
                break;
            }
            QVERIFY2(reported, qPrintable(QString("%1 %2 failed unreported").arg(what).arg(n)));
            // The files as the failed load left them, before an open repairs anything: the
            // index holds the table's keys, or it is marked so that every process rebuilds it.
            const std::string asTheyLie = checkTableFile(p);
            const bool marked = asTheyLie.find(kIndexMarkedForRebuild) != std::string::npos;
            QVERIFY2(
                asTheyLie.empty() || marked,
                qPrintable(
                    QString("%1 %2: %3").arg(what).arg(n).arg(QString::fromStdString(asTheyLie))));
            if (!marked && n % 199 == 1)
                verifyIndependently(p);
            ++(marked ? markedCount : agreedCount);
            verify(p, what, n);
            if (n % 199 == 1)
                verifyIndependently(p);
        }
        qInfo("%s: %ld points failed in turn; as the files lay after the failure the index "
              "agreed with the table %ld times and was marked for a rebuild %ld times",
              what, tried, agreedCount, markedCount);
    }

    // The points are shared out among a few copies of this program (each its own folder), so
    // thousands of loads take minutes, not a quarter of an hour; each copy reports as a test.
    void inShards(IoKind kind, bool staleIndex, long limit) {
        const int shards = qBound(2, QThread::idealThreadCount(), 4);
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int k = 0; k < shards; ++k) {
            auto p = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("VELDRA_FAULT_SHARD", QString("%1:%2:%3:%4:%5")
                                                 .arg(int(kind))
                                                 .arg(int(staleIndex))
                                                 .arg(limit)
                                                 .arg(k + 1)
                                                 .arg(shards));
            p->setProcessEnvironment(env);
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(QCoreApplication::applicationFilePath(), {"shard"});
            QVERIFY(p->waitForStarted());
            runs.push_back(std::move(p));
        }
        for (auto &p : runs) {
            QVERIFY(p->waitForFinished(580000));
            const QByteArray out = p->readAll();
            QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0,
                     out.constData());
            QVERIFY2(out.contains("points failed in turn") && !out.contains(": 0 points"),
                     out.constData());
        }
    }

private slots:
    // Run by inShards only.
    void shard() {
        const QStringList a = qEnvironmentVariable("VELDRA_FAULT_SHARD").split(':');
        if (a.size() != 5)
            QSKIP("a part of the tests below");
        const IoKind kind = IoKind(a[0].toInt());
        const char *what = kind == IoKind::Sync     ? "fsync"
                           : kind == IoKind::Resize ? "ftruncate"
                                                    : "pwrite";
        everyPoint(kind, what, a[1].toInt() != 0, a[2].toLong(), a[3].toLong(), a[4].toLong());
    }

    void everyWrite() { inShards(IoKind::Write, false, 0); }
    void everySync() { everyPoint(IoKind::Sync, "fsync", false, 0, 1, 1); }
    void everyResize() { everyPoint(IoKind::Resize, "ftruncate", true, 0, 1, 1); }
    void everyWriteOfARebuild() {
        everyPoint(IoKind::Write, "pwrite after a crash", true, 40, 1, 1);
    }
};

int main(int argc, char **argv) {
    // Thousands of loads, one per failing call: more than the default five minutes on a slow
    // machine.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "590000");
    QCoreApplication app(argc, argv);
    TstFaults t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_faults.moc"
