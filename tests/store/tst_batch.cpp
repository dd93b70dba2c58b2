// Write batches on a shared table: a writer storing many rows keeps the index lock and its
// crash mark across rows. Other processes must still read a sound index meanwhile, and a
// writer killed inside a batch must leave a mark that makes the next opener rebuild, with
// every committed row kept. The test binary is its own child (see main()).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "core/neterr.h"
#include "helper_store.h"
#include "store/table.h"

using namespace veldra;
using namespace veldra::store;

namespace {

std::string invoiceNo(unsigned seed, int k) {
    char id[32];
    std::snprintf(id, sizeof id, "R%03u-%06d", seed, k);
    return id;
}

// Child: stores invoices as the journal load does (seek, append when new, every field
// written, the row left locked until the next append), all in one write batch. With
// commitEvery > 0 it commits that often and prints the committed numbers, until killed.
// With a negative count it stores rows in bursts of 200, each committed and followed by a
// pause of 30 ms, until a file "<table>.stop" appears; it then ends its batch as usual and
// prints the count of rows it stored.
int childWriter(const std::string &path, unsigned seed, int count, int commitEvery) {
    auto t = Table::open(path, false);
    if (!t)
        return 2;
    t->setOrder(1);
    t->setWriteBatch(true);
    std::mt19937 rng(seed);
    std::vector<std::string> pending;
    const std::string stopFile = path + ".stop";
    int k = 0;
    for (; count <= 0 || k < count; ++k) {
        if (count < 0 && k > 0 && k % 200 == 0) {
            t->commit();
            if (QFile::exists(QString::fromStdString(stopFile)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        const std::string no = invoiceNo(seed, k);
        if (t->seek("100000001    BE" + std::to_string(seed % 10) + "     " + no))
            return 5;
        if (!storetest::appendRetrying(*t))
            return 3;
        bool ok =
            t->put("PIB", Value("100000001")) &&
            t->put("BE", Value("BE" + std::to_string(seed % 10))) &&
            t->put("INV_NUMBER", Value(no)) &&
            t->put("DATUM", Value(Date::fromYmd(2025, 1 + int(rng() % 12), 1 + int(rng() % 28)))) &&
            t->put("UKUPNO", Value(double(k), 2));
        if (!ok)
            return 4;
        pending.push_back(no);
        if (commitEvery > 0 && int(pending.size()) == commitEvery) {
            t->commit();
            for (const std::string &p : pending)
                std::printf("%s\n", p.c_str());
            std::fflush(stdout);
            pending.clear();
        }
    }
    t->unlock();
    t->commit();
    t->setWriteBatch(false);
    if (count < 0)
        std::printf("ROWS %d\n", k);
    return 0;
}

QString self() { return QCoreApplication::applicationFilePath(); }

}   // namespace

class TstBatch : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::string path(const char *name) { return (dir.path() + "/" + name).toStdString(); }

    void makeTable(const std::string &p) {
        QVERIFY(Table::create(p, storetest::invoiceFields()));
        auto t = Table::open(p, true);
        QVERIFY(t);
        storetest::invoiceTags(*t);
        QCOMPARE(t->orderCount(), 3);
    }

    static bool markSet(const std::string &p) {
        QFile cdx(QString::fromStdString(p) + ".cdx");
        return cdx.open(QIODevice::ReadOnly) && cdx.read(40).at(36) != 0;
    }

private slots:
    // Rows appended in a batch reach the file only with the count that takes them in: until
    // the batch lets go, another user sees none of them and cannot append (the batch holds
    // the append lock); afterwards it finds every one.
    void batchRowsAppearWithTheirCount() {
        std::string p = path("ZBIR");
        makeTable(p);
        auto w = Table::open(p, false);
        auto r = Table::open(p, false);
        QVERIFY(w && r);
        QVERIFY(w->setOrder("FISKALNI") && r->setOrder("FISKALNI"));
        w->setWriteBatch(true);
        const int n = 10;
        for (int k = 0; k < n; ++k) {
            QVERIFY(w->append());
            QVERIFY(w->put("PIB", Value("100000001")) && w->put("BE", Value("BE1")) &&
                    w->put("INV_NUMBER", Value(invoiceNo(1, k))) &&
                    w->put("UKUPNO", Value(double(k), 2)));
        }
        w->unlock();
        QCOMPARE(w->lastRec(), long(n));
        QCOMPARE(r->lastRec(), 0L);
        QVERIFY(!r->append());
        QVERIFY(NETERR());
        QVERIFY(w->commit());
        QCOMPARE(r->lastRec(), long(n));
        for (int k = 0; k < n; ++k) {
            QVERIFY(r->seek("100000001    BE1     " + invoiceNo(1, k)));
            QCOMPARE(r->get("UKUPNO").num(), double(k));
        }
        QCOMPARE(r->check(), std::string());
        QVERIFY(r->append());
        w->setWriteBatch(false);
    }

    // A reader polling while another process stores rows in a batch always finds the whole
    // index sound against the table, in key order, and every row it saw once stays found.
    void readerSeesSoundIndexDuringBatch() {
        std::string p = path("CITA");
        makeTable(p);
        // The writer goes on until the reader has read the index whole at three row counts
        // while the writer's batch went on: how fast either runs on a busy machine does not
        // matter.
        QProcess w;
        w.start(self(), {"--write", QString::fromStdString(p), "7", "-1", "0"});
        QVERIFY(w.waitForStarted());
        storetest::ErrorLog log;
        auto t = Table::open(p, false);
        QVERIFY(t);
        t->setOrder("FISKALNI");
        int reads = 0, duringWrite = 0;
        std::string seenLast;
        long lastSeen = 0;
        bool running = true;
        std::set<long> counts;   // row counts seen while the writer ran
        QElapsedTimer clock;
        clock.start();
        do {
            w.waitForFinished(0);   // lets QProcess notice the exit
            running = w.state() != QProcess::NotRunning;
            if (running && (counts.size() >= 3 || clock.elapsed() > 30000))
                QFile(QString::fromStdString(p) + ".stop").open(QIODevice::WriteOnly);
            const std::string fault = t->check();
            QVERIFY2(fault.empty(), fault.c_str());
            // Walk the tag: keys ascend, and the count never goes back.
            long rows = 0;
            std::string prev;
            for (t->goTop(); !t->eof(); t->skip(1)) {
                ++rows;
                std::string no = t->get("INV_NUMBER").text();
                if (no.find_first_not_of(' ') == std::string::npos)
                    continue;   // appended, its fields not written yet: blank keys sort first
                QVERIFY2(prev < no, no.c_str());
                QCOMPARE(t->get("UKUPNO").num(), double(std::stoi(no.substr(5))));
                prev = no;
            }
            QVERIFY(rows >= lastSeen);
            lastSeen = rows;
            if (!seenLast.empty())
                QVERIFY2(t->seek("100000001    BE7     " + seenLast), seenLast.c_str());
            seenLast = prev;
            ++reads;
            // A read counts once the writer's batch has shown rows and the writer still runs
            // after the read: the read was made while the batch went on.
            w.waitForFinished(0);
            if (rows > 0 && w.state() != QProcess::NotRunning) {
                ++duringWrite;
                counts.insert(rows);
            }
        } while (running || reads < 2);
        QCOMPARE(w.exitStatus(), QProcess::NormalExit);
        QCOMPARE(w.exitCode(), 0);
        const QByteArray out = w.readAllStandardOutput().trimmed();
        QVERIFY2(out.startsWith("ROWS "), out.constData());
        const long n = out.mid(5).toLong();
        QVERIFY(n > 0);
        QCOMPARE(t->check(), std::string());
        QCOMPARE(t->lastRec(), n);
        QVERIFY(log.records.empty());
        qInfo("%d sound reads, %d of them while the batch writer ran", reads, duringWrite);
        // The reader was not shut out for the whole batch: it saw the table grow meanwhile.
        QVERIFY2(counts.size() >= 3, qPrintable(QString::number(counts.size())));
    }

    // Writers killed with SIGKILL inside a batch: the crash mark is left set, the next opener
    // rebuilds, the index passes the check and every committed row is found.
    void killInsideBatchKeepsCommittedRows() {
        std::string p = path("UBIJ");
        makeTable(p);
        std::mt19937 rng(4242);
        std::set<std::string> committed;
        int marked = 0;
        const int rounds = 10;
        for (int round = 0; round < rounds; ++round) {
            QProcess child;
            child.start(self(), {"--write", QString::fromStdString(p), QString::number(round + 1),
                                 "0", "1000"});
            QVERIFY(child.waitForStarted());
            // The committed numbers are read while the child runs: a full pipe would hold it
            // in its write, just after a commit, where every kill would land.
            QByteArray out;
            QElapsedTimer clock;
            clock.start();
            const qint64 runFor = 150 + rng() % 350;
            while (clock.elapsed() < runFor) {
                child.waitForReadyRead(int(std::max<qint64>(1, runFor - clock.elapsed())));
                out += child.readAllStandardOutput();
            }
            child.kill();
            QVERIFY(child.waitForFinished(10000));
            out += child.readAllStandardOutput();
            for (const QByteArray &l : out.split('\n'))
                if (!l.isEmpty())
                    committed.insert(l.toStdString());
            if (markSet(p))
                ++marked;
            storetest::ErrorLog log;
            auto t = Table::open(p, false);
            QVERIFY2(t, log.last().c_str());
            QVERIFY(!markSet(p));   // rebuilt (or left clean) by the opener
            QCOMPARE(t->check(), std::string());
            t->setOrder("FISKALNI");
            for (const std::string &no : committed) {
                unsigned seed = unsigned(std::stoul(no.substr(1, 3)));
                QVERIFY2(t->seek("100000001    BE" + std::to_string(seed % 10) + "     " + no),
                         no.c_str());
            }
            QVERIFY(log.records.empty());
        }
        QVERIFY(!committed.empty());
        qInfo("%d of %d kills left the crash mark set; %zu rows committed", marked, rounds,
              committed.size());
        QVERIFY(marked > 0);   // the kills did land inside batches
    }
};

int main(int argc, char **argv) {
    if (argc == 6 && std::string(argv[1]) == "--write")
        return childWriter(argv[2], unsigned(std::atoi(argv[3])), std::atoi(argv[4]),
                           std::atoi(argv[5]));
    QCoreApplication app(argc, argv);
    TstBatch t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_batch.moc"
