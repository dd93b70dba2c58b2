// Separate processes on one shared table: concurrent appenders, and writers killed with
// SIGKILL at random points. The test binary is its own child (see main()).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "core/neterr.h"
#include "helper_store.h"
#include "platform/filelock.h"
#include "store/table.h"

using namespace veldra;
using namespace veldra::store;

namespace {
Structure rowFields() {
    return {{"ID", 'C', 10, 0}, {"NAZIV", 'C', 20, 0}, {"IZNOS", 'N', 12, 2}, {"DAN", 'D', 8, 0}};
}

// Child: appends `count` rows with IDs prefix + number, as the invoice writer does (append,
// field writes, the row left locked until the next append).
int childAppend(const std::string &path, const std::string &prefix, int count) {
    auto t = Table::open(path, false);
    if (!t)
        return 2;
    t->setOrder(1);
    for (int i = 0; i < count; ++i) {
        if (!storetest::appendRetrying(*t))
            return 3;
        char id[16];
        std::snprintf(id, sizeof id, "%s%05d", prefix.c_str(), i);
        if (!t->put("ID", Value(id)) || !t->put("IZNOS", Value(double(i), 2)))
            return 4;
    }
    t->unlock();
    return 0;
}

// Child: appends and rewrites rows until killed; after each commit (every ten appended rows)
// it reports the rows committed.
// Odd seeds hold the table exclusively (appended rows are then written in blocks).
int childCrash(const std::string &path, unsigned seed) {
    auto t = Table::open(path, seed % 2 == 1);
    if (!t)
        return 2;
    t->setOrder(1);
    std::mt19937 rng(seed);
    std::vector<std::string> pending;   // appended since the last commit
    for (int k = 0;; ++k) {
        char id[16];
        std::snprintf(id, sizeof id, "S%04u-%04d", seed % 10000, k);
        if (rng() % 3 == 0 && t->lastRec() > 0) {
            t->goTo(1 + long(rng() % t->lastRec()));
            if (!t->lock())
                continue;
            // A rewrite that changes keys of two tags.
            t->put("NAZIV", Value("izmena " + std::to_string(rng() % 1000)));
            t->put("DAN", Value(Date::fromYmd(2024, 1 + int(rng() % 12), 1 + int(rng() % 28))));
            t->unlock();
            continue;
        }
        if (!storetest::appendRetrying(*t))
            return 3;
        t->put("ID", Value(id));
        t->put("NAZIV", Value("novi " + std::to_string(rng() % 1000)));
        t->put("IZNOS", Value(double(rng() % 100000) / 100, 2));
        pending.push_back(id);
        if (pending.size() == 10) {
            t->commit();
            for (const std::string &p : pending)
                std::printf("%s\n", p.c_str());
            std::fflush(stdout);
            pending.clear();
        }
    }
}

// Child: opens a table shared and prints what the open mended ("MENDED counted kept" or
// "OPENED"), then the record count and what a check of every tag finds.
int childOpen(const std::string &path) {
    auto t = Table::open(path, false);
    if (!t)
        return 2;
    const Table::CutRepair &c = t->cutRepair();
    if (c.counted)
        std::printf("MENDED %ld %ld\n", c.counted, c.kept);
    else
        std::printf("OPENED\n");
    std::printf("%ld %s\n", t->lastRec(), t->check().empty() ? "sound" : "unsound");
    return 0;
}

QString self() { return QCoreApplication::applicationFilePath(); }

// Holds an index as a writer stopped in its first step would: the lock byte taken through a
// file description of its own and the change counter moved.
bool holdIndexAsAWriter(QFile &cdx) {
    if (!cdx.open(QIODevice::ReadWrite) ||
        platform::lockRange(cdx.handle(), 0x7FFFFFFE, 1, platform::LockKind::Exclusive) !=
            platform::LockResult::Ok)
        return false;
    cdx.seek(8);
    QByteArray counter = cdx.read(4);
    counter[0] = char(counter[0] + 1);
    cdx.seek(8);
    return cdx.write(counter) == 4 && cdx.flush();
}

// A table of ten rows R0 .. R9 with the ID order selected, open shared.
std::unique_ptr<Table> tenRows(const std::string &p) {
    auto t = Table::open(p, false);
    if (!t)
        return t;
    t->setOrder("ID");
    for (int i = 0; i < 10; ++i)
        if (!t->append() || !t->put("ID", Value("R" + std::to_string(i))))
            return nullptr;
    t->unlock();
    return t;
}

// Counts the calls of the store's wait hook while it lives.
struct HookCount {
    std::atomic<int> calls{0};
    WaitHook before;
    HookCount() {
        before = setWaitHook([this] { ++calls; });
    }
    ~HookCount() { setWaitHook(before); }
};

}   // namespace

class TstMultiProcess : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::string path(const char *name) { return (dir.path() + "/" + name).toStdString(); }
    std::string path(const QString &name) { return (dir.path() + "/" + name).toStdString(); }

    void makeTable(const std::string &p) {
        QVERIFY(Table::create(p, rowFields()));
        auto t = Table::open(p, true);
        QVERIFY(t->createTag("ID", "ID"));
        QVERIFY(t->createTag("NAZIV", "UPPER(NAZIV)+DTOS(DAN)"));
    }

private slots:
    void twoAppendersTenThousandEach() {
        std::string p = path("DVA");
        makeTable(p);
        const int n = 10000;
        QProcess a, b;
        a.start(self(), {"--append", QString::fromStdString(p), "A", QString::number(n)});
        b.start(self(), {"--append", QString::fromStdString(p), "B", QString::number(n)});
        QVERIFY(a.waitForFinished(120000));
        QVERIFY(b.waitForFinished(120000));
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);
        auto t = Table::open(p, false);
        QCOMPARE(t->lastRec(), long(2 * n));
        std::set<std::string> ids;
        for (long r = 1; r <= 2 * n; ++r) {
            t->goTo(r);
            ids.insert(t->get("ID").text());
        }
        // Every row written once: no record number was handed to both processes.
        QCOMPARE(ids.size(), std::size_t(2 * n));
        QVERIFY(ids.count("A09999 ") == 0 && ids.count("A09999    ") == 1 &&
                ids.count("B00000    ") == 1);
        QCOMPARE(t->check(), std::string());
        t->setOrder("ID");
        QVERIFY(t->seek("B05000"));
    }

    // A writer stopped while it holds the index's lock (another open file description holding
    // the lock byte, the change counter moved as a writer's first step moves it): every call
    // that needs the index answers within a few seconds, refused as busy, and the table takes
    // writes again once the lock is let go.
    void boundedWaitsOnAHeldIndex() {
        std::string p = path("DRZI");
        makeTable(p);
        auto t = Table::open(p, false);
        QVERIFY(t);
        t->setOrder("ID");
        for (int i = 0; i < 10; ++i) {
            QVERIFY(t->append());
            QVERIFY(t->put("ID", Value("R" + std::to_string(i))));
        }
        t->unlock();
        QVERIFY(t->seek("R5"));

        QFile raw(QString::fromStdString(p) + ".cdx");
        QVERIFY(holdIndexAsAWriter(raw));

        QElapsedTimer clock;
        clock.start();
        NETERR(false);
        QVERIFY(!t->seek("R7"));
        QVERIFY(NETERR());
        QVERIFY2(clock.elapsed() >= 1500 && clock.elapsed() < 6000,
                 qPrintable(QString::number(clock.elapsed())));

        clock.restart();
        NETERR(false);
        QVERIFY(!Table::open(p, false));
        QVERIFY(NETERR());
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));

        // A row written meanwhile is refused as busy and counted; the table is not failed.
        NETERR(false);
        QVERIFY(t->append());
        QVERIFY(t->put("ID", Value("LOST")));
        clock.restart();
        QVERIFY(!t->flush());
        QVERIFY(NETERR());
        QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(t->writeFailures(), 1L);
        QVERIFY(!t->failed());

        // Let go: everything goes on, nothing stored was lost.
        QVERIFY(platform::unlockRange(raw.handle(), 0x7FFFFFFE, 1));
        QVERIFY(t->append());
        QVERIFY(t->put("ID", Value("R10")));
        QVERIFY(t->flush());
        t->unlock();
        QCOMPARE(t->lastRec(), 11L);
        for (int i = 0; i <= 10; ++i)
            QVERIFY(t->seek("R" + std::to_string(i)));
        QVERIFY(!t->seek("LOST"));
        QCOMPARE(t->check(), std::string());
    }

    // Another program reading the index (a seek, a check walking every key) holds its read
    // lock: a table opening meanwhile looks at its index under a read lock too, so it opens
    // and reads beside the reader instead of waiting for a write lock it does not need.
    void opensBesideAReader() {
        std::string p = path("CITA");
        makeTable(p);
        {
            auto t = Table::open(p, false);
            QVERIFY(t);
            for (int i = 0; i < 10; ++i) {
                QVERIFY(t->append());
                QVERIFY(t->put("ID", Value("R" + std::to_string(i))));
            }
        }
        QFile raw(QString::fromStdString(p) + ".cdx");
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QCOMPARE(platform::lockRange(raw.handle(), 0x7FFFFFFE, 1, platform::LockKind::Shared),
                 platform::LockResult::Ok);
        NETERR(false);
        auto t = Table::open(p, false);
        QVERIFY(t);
        QVERIFY(!NETERR());
        QVERIFY(t->setOrder("ID"));
        QVERIFY(t->seek("R7"));
        QCOMPARE(t->recNo(), 8L);
        QVERIFY(platform::unlockRange(raw.handle(), 0x7FFFFFFE, 1));
        QCOMPARE(t->check(), std::string());
    }

    // A lock whose holder works is waited for as long as it works, far past the patience: the
    // index's holder moving its change counter or beating, the append lock's holder beating,
    // a record's holder beating (it waits itself for a working program) or appending rows.
    // The store's wait hook runs meanwhile (the window answers).
    void waitsWhileTheHolderWorks_data() {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<qint64>("counterOff");   // -1: the holder beats instead
        QTest::addColumn<qint64>("lockOff");
        const qint64 header = 0x7FFFFFFE, record5 = 0x7FFFFFFE - 5;
        QTest::newRow("index, its counter moving") << ".cdx" << qint64(8) << header;
        QTest::newRow("index, its holder beating") << ".cdx" << qint64(-1) << header;
        QTest::newRow("append lock, its holder beating") << ".DBF" << qint64(-1) << header;
        QTest::newRow("record, its holder beating") << ".DBF" << qint64(-1) << record5;
        QTest::newRow("record, its holder appending") << ".DBF" << qint64(4) << record5;
    }
    void waitsWhileTheHolderWorks() {
        QFETCH(QString, ext);
        QFETCH(qint64, counterOff);
        QFETCH(qint64, lockOff);
        const bool record = lockOff != 0x7FFFFFFE;
        const std::string p = path("RAD" + QString::number(QTest::currentDataTag()[0]) +
                                   QString::number(counterOff < 0));
        makeTable(p);
        auto t = tenRows(p);
        QVERIFY(t);
        t->setLockPatience(300);
        platform::HeldFile raw;
        QVERIFY(raw.open(p + ext.toStdString(), platform::ReadWrite, platform::LockKind::Shared));
        const std::int64_t beatOff = ext == ".cdx" ? 0x7FFFFFFA : record ? 0x80000004 : 0x80000002;
        QCOMPARE(platform::lockRange(raw.fd(), lockOff, 1, platform::LockKind::Exclusive),
                 platform::LockResult::Ok);
        // A writer's first step moves the index's counter: the seek cannot trust its cache.
        auto bump = [&raw](std::int64_t off, int by) {
            unsigned char b = 0;
            raw.pread(&b, 1, off);
            b = static_cast<unsigned char>(b + by);
            raw.pwrite(&b, 1, off);
        };
        if (ext == ".cdx")
            bump(8, 1);
        // Works for ten times the patience, then lets go. The record count moves up and back
        // down, so the table holds its rows at the end.
        std::thread holder([&] {
            for (int i = 0; i < 60; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (counterOff >= 0) {
                    bump(counterOff, counterOff == 4 && (i & 1) ? -1 : 1);
                } else {
                    platform::lockRange(raw.fd(), beatOff + (i & 1), 1, platform::LockKind::Shared);
                    platform::unlockRange(raw.fd(), beatOff + 1 - (i & 1), 1);
                }
            }
            platform::unlockRange(raw.fd(), lockOff, 1);
        });
        HookCount hook;
        NETERR(false);
        bool done;
        if (ext == ".cdx") {
            done = t->seek("R5");
        } else if (record) {
            t->goTo(5);
            done = t->lock();
        } else {
            done = t->append();
        }
        holder.join();
        QVERIFY(done);
        QVERIFY(!NETERR());
        QVERIFY(!t->lockStuck());
        QVERIFY2(hook.calls > 20, qPrintable(QString::number(hook.calls)));
        if (ext == ".DBF") {
            QVERIFY(t->put("ID", Value("R10")));
            t->unlock();
            QCOMPARE(t->lastRec(), record ? 10L : 11L);
        }
        QCOMPARE(t->check(), std::string());
    }

    // Two programs open a table cut short by a crash at once, while a third works under its
    // append lock: one mends it (under that lock), the other waits and opens the mended table.
    void twoOpenersOfACutTableMendItOnce() {
        const std::string p = path("RAZ");
        makeTable(p);
        tenRows(p).reset();
        const QString file = QString::fromStdString(p) + ".DBF";
        QVERIFY(QFile::resize(file, QFileInfo(file).size() - 3));
        platform::HeldFile raw;
        QVERIFY(raw.open(p + ".DBF", platform::ReadWrite, platform::LockKind::Shared));
        QCOMPARE(platform::lockRange(raw.fd(), 0x7FFFFFFE, 1, platform::LockKind::Exclusive),
                 platform::LockResult::Ok);
        QProcess a, b;
        a.start(self(), {"--open", file});
        b.start(self(), {"--open", file});
        // The holder beats until a waiter shows (its want byte), and a while longer.
        QDeadlineTimer seen(QDeadlineTimer::Forever);
        QDeadlineTimer giveUp(60000);
        for (int i = 0; !seen.hasExpired() && !giveUp.hasExpired(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            platform::lockRange(raw.fd(), 0x80000002 + (i & 1), 1, platform::LockKind::Shared);
            platform::unlockRange(raw.fd(), 0x80000002 + 1 - (i & 1), 1);
            if (seen.isForever() && platform::rangeLockedByOther(raw.fd(), 0x80000000, 1,
                                                                 platform::LockKind::Exclusive))
                seen.setRemainingTime(500);
        }
        QVERIFY(!seen.isForever());
        QVERIFY(platform::unlockRange(raw.fd(), 0x7FFFFFFE, 1));
        QVERIFY(a.waitForFinished(60000) && b.waitForFinished(60000));
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);
        QStringList said = {QString::fromUtf8(a.readAllStandardOutput()).trimmed(),
                            QString::fromUtf8(b.readAllStandardOutput()).trimmed()};
        said.sort();
        QCOMPARE(said, QStringList({"MENDED 10 9\n9 sound", "OPENED\n9 sound"}));
        QCOMPARE(QFileInfo(file).size(), qint64(32 * 5 + 1 + 9 * 51 + 1));
    }

    // A record whose holder shows no progress (stopped, hung) is given up on after the
    // patience, and not waited for again while it has not moved.
    void stuckRecordHolderIsGivenUpOn() {
        const std::string p = path("SLOGSTOJI");
        makeTable(p);
        auto t = tenRows(p);
        QVERIFY(t);
        t->setLockPatience(300);
        platform::HeldFile raw;
        QVERIFY(raw.open(p + ".DBF", platform::ReadWrite, platform::LockKind::Shared));
        QCOMPARE(platform::lockRange(raw.fd(), 0x7FFFFFFE - 5, 1, platform::LockKind::Exclusive),
                 platform::LockResult::Ok);
        t->goTo(5);
        {
            HookCount hook;
            QVERIFY(!t->lock());
            QVERIFY(t->lockStuck());
            QVERIFY(hook.calls > 0);
        }
        {
            HookCount hook;
            QVERIFY(!t->lock());
            QCOMPARE(int(hook.calls), 0);
        }
        // Another record is free; once the holder lets go, the record is taken at once.
        t->goTo(6);
        QVERIFY(t->lock());
        platform::unlockRange(raw.fd(), 0x7FFFFFFE - 5, 1);
        t->goTo(5);
        QVERIFY(t->lock());
        t->unlock();
    }

    // A rebuild of a large index shows its work all the way through, its sorts and pages
    // included: the wait hook (the window) runs in every part of it, never leaving a stretch
    // of more than a quarter of the rebuild, and the beat moves.
    void rebuildShowsItsWork() {
        const std::string p = path("VELIKA");
        QVERIFY(Table::create(p, rowFields()));
        {
            auto t = Table::open(p, true);
            for (int i = 0; i < 300000; ++i) {
                t->append();
                char id[16];
                std::snprintf(id, sizeof id, "K%07d", i * 7 % 300000);
                t->put("ID", Value(std::string(id)));
                t->put("NAZIV", Value("naziv " + std::to_string(i % 977)));
            }
            QVERIFY(t->createTag("ID", "ID"));
            QVERIFY(t->createTag("NAZIV", "UPPER(NAZIV)+DTOS(DAN)"));
            QVERIFY(t->createTag("IZNOS", "STR(IZNOS,12,2)+ID"));
        }
        {
            QFile cdx(QString::fromStdString(p) + ".cdx");
            QVERIFY(cdx.open(QIODevice::ReadWrite));
            cdx.seek(36);
            QVERIFY(cdx.write("\x01", 1) == 1);   // the mark a crash leaves
        }
        platform::HeldFile probe;
        QVERIFY(probe.open(p + ".cdx", platform::Read, platform::LockKind::Shared));
        std::vector<qint64> calls;
        std::set<int> beats;
        QElapsedTimer clock;
        WaitHook before = setWaitHook([&] {
            calls.push_back(clock.nsecsElapsed());
            for (int i = 0; i < 2; ++i)
                if (platform::rangeLockedByOther(probe.fd(), 0x7FFFFFFA + i, 1,
                                                 platform::LockKind::Exclusive))
                    beats.insert(i);
        });
        clock.start();
        auto t = Table::open(p, false);
        const qint64 whole = clock.nsecsElapsed();
        setWaitHook(before);
        QVERIFY(t);
        qint64 longest = calls.empty() ? whole : calls.front();
        for (std::size_t i = 1; i < calls.size(); ++i)
            longest = std::max(longest, calls[i] - calls[i - 1]);
        if (!calls.empty())
            longest = std::max(longest, whole - calls.back());
        QVERIFY2(longest < whole / 4, qPrintable(QString("%1 calls, longest %2 ms of %3 ms")
                                                     .arg(calls.size())
                                                     .arg(longest / 1000000)
                                                     .arg(whole / 1000000)));
        QCOMPARE(int(beats.size()), 2);
        QCOMPARE(t->check(), std::string());
    }

    // A holder that shows no progress for the patience is given up on, and not waited for
    // again while it has not moved; once it moves it is waited for again. The window's hook
    // tells the waits apart: it runs only while a call waits.
    void stuckHolderIsNotWaitedForAgain() {
        std::string p = path("ZAGLAV");
        makeTable(p);
        auto t = tenRows(p);
        QVERIFY(t);
        t->setLockPatience(300);
        QFile raw(QString::fromStdString(p) + ".cdx");
        QVERIFY(holdIndexAsAWriter(raw));
        {
            HookCount hook;
            NETERR(false);
            QVERIFY(!t->seek("R5"));
            QVERIFY(NETERR());
            QVERIFY(t->lockStuck());
            QVERIFY(hook.calls > 0);
        }
        for (int i = 0; i < 3; ++i) {
            HookCount hook;
            NETERR(false);
            QVERIFY(!t->seek("R6"));
            QVERIFY(NETERR());
            QCOMPARE(int(hook.calls), 0);
        }
        // It moves, and lets go a little later: waited for, and found.
        raw.seek(8);
        QByteArray counter = raw.read(4);
        counter[0] = char(counter[0] + 1);
        raw.seek(8);
        QVERIFY(raw.write(counter) == 4 && raw.flush());
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            platform::unlockRange(raw.handle(), 0x7FFFFFFE, 1);
        });
        HookCount hook;
        NETERR(false);
        const bool found = t->seek("R7");
        later.join();
        QVERIFY(found);
        QVERIFY(hook.calls > 0);
        QCOMPARE(t->check(), std::string());
    }

    // While a call waits for another table's lock, this process's write batch lets its own
    // locks go: nobody waits on it meanwhile, and its rows are on disk.
    void batchLetsGoWhileWaitingElsewhere() {
        std::string a = path("BATCHA"), b = path("ZADRZAN");
        makeTable(a);
        makeTable(b);
        auto ta = Table::open(a, false);
        auto tb = Table::open(b, false);
        QVERIFY(ta && tb);
        ta->setOrder("ID");
        tb->setOrder("ID");
        ta->setWriteBatch(true);
        for (int i = 0; i < 5; ++i) {
            QVERIFY(ta->append());
            QVERIFY(ta->put("ID", Value("A" + std::to_string(i))));
            QVERIFY(ta->flush());
        }
        QFile probeA(QString::fromStdString(a) + ".cdx");
        QVERIFY(probeA.open(QIODevice::ReadOnly));
        QVERIFY(platform::rangeLockedByOther(probeA.handle(), 0x7FFFFFFE, 1,
                                             platform::LockKind::Exclusive));

        QFile raw(QString::fromStdString(b) + ".cdx");
        QVERIFY(holdIndexAsAWriter(raw));
        NETERR(false);
        QVERIFY(!tb->seek("X"));
        QVERIFY(NETERR());

        QVERIFY(!platform::rangeLockedByOther(probeA.handle(), 0x7FFFFFFE, 1,
                                              platform::LockKind::Exclusive));
        auto reader = Table::open(a, false, true);
        QVERIFY(reader);
        QCOMPARE(reader->lastRec(), 5L);
        platform::unlockRange(raw.handle(), 0x7FFFFFFE, 1);
        ta->setWriteBatch(false);
    }

    void killedWritersLoseNoCommittedRow() {
        std::string p = path("PAD");
        makeTable(p);
        std::mt19937 rng(2026);
        std::set<std::string> committed;
        int interrupted = 0;
        for (int round = 0; round < 20; ++round) {
            QProcess child;
            child.start(self(), {"--crash", QString::fromStdString(p), QString::number(round + 1)});
            QVERIFY(child.waitForStarted());
            // Half the kills come once the child has committed rows (however slow the machine
            // is to start it), the others at any moment, opening included.
            if (round % 2 == 0)
                QVERIFY(child.waitForReadyRead(60000));
            QThread::msleep(rng() % 400);
            child.kill();   // SIGKILL
            QVERIFY(child.waitForFinished(10000));
            for (const QByteArray &l : child.readAllStandardOutput().split('\n'))
                if (!l.isEmpty())
                    committed.insert(l.toStdString());
            {
                // How often the kill hit a change half way (the index's crash mark left set).
                QFile cdx(QString::fromStdString(p) + ".cdx");
                if (cdx.open(QIODevice::ReadOnly) && cdx.read(40).at(36) != 0)
                    ++interrupted;
            }
            storetest::ErrorLog log;
            auto t = Table::open(p, false);
            QVERIFY2(t, log.last().c_str());
            QCOMPARE(t->check(), std::string());
            // A row is stored whole or not at all: no kill leaves a row without its ID.
            for (long r = 1; r <= t->lastRec(); ++r) {
                t->goTo(r);
                QVERIFY2(t->get("ID").text() != std::string(10, ' '),
                         qPrintable(QString("blank row %1").arg(r)));
            }
            t->setOrder("ID");
            for (const std::string &id : committed)
                QVERIFY2(t->seek(id), id.c_str());
            QVERIFY(log.records.empty());
        }
        QVERIFY(!committed.empty());
        qInfo("%d of 20 kills interrupted an index change; %zu rows committed", interrupted,
              committed.size());
    }
};

int main(int argc, char **argv) {
    if (argc == 5 && std::string(argv[1]) == "--append")
        return childAppend(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 3 && std::string(argv[1]) == "--open")
        return childOpen(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--crash")
        return childCrash(argv[2], unsigned(std::atoi(argv[3])));
    QCoreApplication app(argc, argv);
    TstMultiProcess t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_multiprocess.moc"
