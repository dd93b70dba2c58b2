// Record and table helpers: retries against other processes, the busy wait, moving and
// deleting inside a scope, record arrays, one-tag index files.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <thread>

#include "base/libdbf.h"
#include "core/error.h"
#include "core/neterr.h"
#include "store/table.h"
#include "store/workarea.h"

using namespace veldra;
using namespace veldra::store;

namespace {
// Child: holds the table (exclusively, or its record 1 locked) for `ms`, then ends.
int childHold(const std::string &path, const std::string &mode, int ms) {
    // This runs only in the child process that main starts with --hold. The child opens the table
    // exclusively or shared, and in "record" mode also locks record 1. Exit codes 2 and 3 report a
    // failed open or a failed lock.
    auto t = Table::open(path, mode == "exclusive");
    if (!t)
        return 2;
    if (mode == "record") {
        t->goTo(1);
        if (!t->lock())
            return 3;
    }
    // The line is flushed so that the parent's waitForReadyRead returns only once the hold is in
    // place. Returning after the sleep ends the process and releases the table.
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}

// Starts this same test binary as the child. A failing QVERIFY or QCOMPARE here records the
// failure but only returns from this helper, so the calling test keeps running.
void startHolder(QProcess &p, const std::string &path, const char *mode, int ms) {
    p.start(QCoreApplication::applicationFilePath(),
            {"--hold", QString::fromStdString(path), mode, QString::number(ms)});
    QVERIFY(p.waitForReadyRead(10000));
    QCOMPARE(p.readLine().trimmed(), QByteArray("ready"));
}
}   // namespace

class TstLibDbf : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // The table names are given without an extension. The files themselves carry ".DBF", which is
    // why the exclusivity checks append it.
    std::string path(const char *name) { return (dir.path() + "/" + name).toStdString(); }

    // Table BROJ with values 10, 20, ... 60 and a tag on N, open as alias "B" and selected.
    void numbers() {
        // Closing everything first frees the alias "B" for reuse across slots.
        dbCloseAll();
        QVERIFY(Table::create(path("broj"), {{"N", 'N', 3, 0}, {"GRUPA", 'C', 1, 0}}));
        QVERIFY(NET_USE2(path("broj"), true, 1, "B"));
        for (int i = 1; i <= 6; ++i) {
            // Records 1 to 6 get N values 10 to 60. The first three are in group "a" and the rest
            // in group "b". The scope tests below depend on exactly this split.
            QVERIFY(ADD_REC(1));
            fieldPut("N", Value(i * 10));
            fieldPut("GRUPA", Value(i <= 3 ? "a" : "b"));
        }
        // The tag key is STR(N,3), so keys are right-justified to three characters, such as " 40".
        // Seeks must use that padded form.
        QVERIFY(ordCreate("N", "STR(N,3)"));
        ordSetFocus(1);
    }

private slots:
    // Runs after every test function. It closes all areas and stops hiding deleted records, so the
    // next slot starts from nothing open.
    void cleanup() {
        dbCloseAll();
        hideDeleted(false);
    }

    void netUseGivesUpAfterThreeTries() {
        QVERIFY(Table::create(path("held"), {{"A", 'C', 5, 0}}));
        QProcess holder;
        // The child holds the table exclusively for 8 s, which is longer than all three tries. The
        // tries take about a second each, which the 2.9 to 4.5 s window accepts.
        startHolder(holder, path("held"), "exclusive", 8000);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!NET_USE2(path("held"), false, 3, "H"));
        qint64 ms = timer.elapsed();
        QVERIFY2(ms >= 2900 && ms < 4500, QByteArray::number(ms));
        QVERIFY(NETERR());
        // A failed open leaves no area under the alias and sets NETERR.
        QCOMPARE(dbAreaOf("H"), 0);
        QVERIFY(!MOZE_EXCLUSIVE(path("held") + ".DBF"));
        holder.kill();
        holder.waitForFinished();
        QVERIFY(MOZE_EXCLUSIVE(path("held") + ".DBF"));
        QVERIFY(NET_USE2(path("held"), false, 3, "H"));
        QVERIFY(!NETERR());
        // The exclusivity check fails for any open of the table, our own included. A table file
        // that does not exist also fails.
        QVERIFY(!MOZE_EXCLUSIVE(path("held") + ".DBF"));   // our own open counts too
        QVERIFY(!MOZE_EXCLUSIVE(path("nema.DBF")));
    }

    void netUseMissingTableIsAnErrorNotARetry() {
        int records = 0;
        // The handler counts how often an error is reported. Its default answer lets NET_USE2 give
        // up.
        auto old = setErrorHandler([&](ErrorRecord &) {
            ++records;
            return ErrorAnswer{};
        });
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!NET_USE2(path("nema"), false, 3, "X"));
        // A missing table is reported once and returns at once, instead of waiting through the
        // three tries.
        QVERIFY(timer.elapsed() < 500);
        QCOMPARE(records, 1);
        setErrorHandler(old);
    }

    // The child locks record 1 for holdMs milliseconds, and REC_LOCK(3) keeps trying for about 3
    // s. A 1.2 s hold is released in time. A 6 s hold makes the lock fail after roughly 3 s.
    void recLockWaitsForTheOtherProcess_data() {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<bool>("locked");
        QTest::newRow("released during the wait") << 1200 << true;
        QTest::newRow("held past the budget") << 6000 << false;
    }
    void recLockWaitsForTheOtherProcess() {
        QFETCH(int, holdMs);
        QFETCH(bool, locked);
        QVERIFY(Table::create(path("rl"), {{"A", 'C', 5, 0}}));
        {
            // The record is appended through an exclusive open that closes at the end of this
            // block. The child's shared open depends on that close.
            auto t = Table::open(path("rl"), true);
            t->append();
        }
        QProcess holder;
        startHolder(holder, path("rl"), "record", holdMs);
        QVERIFY(NET_USE2(path("rl"), false, 1, "RL"));
        dbGoto(1);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(REC_LOCK(3), locked);
        qint64 ms = timer.elapsed();
        if (locked)
            QVERIFY2(ms >= 1000 && ms < 2500, QByteArray::number(ms));
        else
            QVERIFY2(ms >= 2900 && ms < 4000, QByteArray::number(ms));
        // kill ends the child even while it still sleeps. This releases its lock so that later
        // slots can reuse the folder.
        holder.kill();
        holder.waitForFinished();
    }

    // DELAY reads a clock that counts seconds since midnight. The fake clock moves 0.1 s per read
    // and wraps at 86400. A wait that crosses midnight ends when the clock wraps, not after the
    // full span.
    void delayEndsAtMidnight_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("wait");
        QTest::addColumn<double>("end");
        QTest::newRow("ordinary") << 100.0 << 1.0 << 101.0;
        QTest::newRow("half a second before midnight") << 86399.5 << 1.0 << 0.0;
        QTest::newRow("within the first second") << 0.4 << 1.0 << 0.4;
        QTest::newRow("fractional") << 50.0 << 0.5 << 50.5;
    }
    void delayEndsAtMidnight() {
        QFETCH(double, start);
        QFETCH(double, wait);
        QFETCH(double, end);
        double now = start;
        auto old = setDelayClock([&] {
            double t = now;
            now += 0.1;
            if (now >= 86400)
                now -= 86400;
            return t;
        });
        DELAY(wait);
        setDelayClock(old);
        // now is one step ahead of the last value the clock handed out, so that value is now -
        // 0.1, wrapped back by 86400 if it went below 0. For example, starting at 86399.5 the
        // clock gives 86399.9 and then 0.0. That leaves now at 0.1, and the value of 0.0 matches
        // the expected end within one step.
        QVERIFY2(std::abs((now - 0.1 < 0 ? now - 0.1 + 86400 : now - 0.1) - end) < 0.11,
                 QByteArray::number(now));
    }

    void scatterGatherAndOrders() {
        numbers();
        dbGoto(2);
        // SCATTER returns the current record's field values as a list in field order. Record 2
        // gives N = 20 and GRUPA = "a".
        Value row = SCATTER();
        QCOMPARE(row.list().size(), std::size_t(2));
        QCOMPARE(row.list()[0].num(), 20.0);
        // GATHER writes the list back into the fields in order. It is preceded by a record lock.
        QVERIFY(REC_LOCK(1));
        GATHER(Value(List{Value(25), Value("c")}));
        dbCommit();
        QCOMPARE(fieldGet("N").num(), 25.0);
        QCOMPARE(fieldGet(2).text(), std::string("c"));
        // ORDSETFOC2 returns the order that was in focus before switching. Switching to 0 returns
        // tag 1, and switching to the name "N" returns that 0 and puts tag 1 back in focus.
        QCOMPARE(ORDSETFOC2(Value(0)), 1);
        QCOMPARE(ORDSETFOC2(Value("N")), 0);
        QCOMPARE(ordNumber(), 1);
        // An empty text from check() means the table and its tag show no inconsistency.
        QCOMPARE(dbTable()->check(), std::string());
    }

    // DELETE_SKIP deletes the current record and moves to the next record in scope. If there is
    // none, it moves to the previous one. If neither exists, it goes to the first visible record
    // and returns true. Deleting 40 in group "b" reaches 50. Deleting 30, the last of "a", goes
    // back to 20. Deleting 10, alone in its scope, lands on 20 because 10 is now hidden.
    void deleteSkipStaysInScope_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("landsOn");
        QTest::newRow("successor in scope") << 40 << "b" << false << 50;
        QTest::newRow("last of scope goes to predecessor") << 30 << "a" << false << 20;
        QTest::newRow("only record of its scope goes to the first") << 10 << "x" << true << 20;
    }
    void deleteSkipStaysInScope() {
        QFETCH(int, start);
        QFETCH(QString, group);
        QFETCH(bool, result);
        QFETCH(int, landsOn);
        numbers();
        hideDeleted(true);
        // The seek tries the plain number first, then the number with a leading blank. Only the
        // blank-padded form matches a three-character key for a two-digit value.
        QVERIFY(dbSeek(std::to_string(start)) || dbSeek(" " + std::to_string(start)));
        long rec = recNo();
        QVERIFY(REC_LOCK(1));
        std::string g = group.toStdString();
        // A Scope is a test run on the current record. One row limits it to the starting record
        // alone, and the others to the starting record's group.
        Scope scope = g == "x" ? Scope([&] { return recNo() == rec; })
                               : Scope([&] { return fieldGet("GRUPA").text() == g; });
        QCOMPARE(DELETE_SKIP(scope), result);
        QCOMPARE(fieldGet("N").num(), double(landsOn));
        // Going back to the record number confirms that the record was deleted, not just left.
        dbGoto(rec);
        QVERIFY(dbDeleted());
        QCOMPARE(dbTable()->check(), std::string());
    }

    void deleteSkipSeeksTheGivenKey() {
        numbers();
        hideDeleted(true);
        dbGoto(4);
        QVERIFY(REC_LOCK(1));
        // With a key given, the move after deleting record 4 is a seek of " 60", so it lands on
        // record 6.
        QVERIFY(DELETE_SKIP([] { return recNo() == 4; }, std::string(" 60")));
        QCOMPARE(recNo(), 6L);
    }

    // SKOCI moves up to n records while the scope holds and returns how far it actually moved,
    // with a sign. From 40 in group "b", three steps forward reach 60 and then run out, giving 2.
    // From 60 backwards, 30 is in group "a", so the move stops at 40 with -2.
    void skociMovesInsideScope_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("landsOn");
        QTest::newRow("two further records in scope") << 40 << 3 << 2 << 60;
        QTest::newRow("within scope") << 40 << 1 << 1 << 50;
        QTest::newRow("backwards to the scope's start") << 60 << -5 << -2 << 40;
        QTest::newRow("backwards to the first record") << 20 << -3 << -1 << 10;
    }
    void skociMovesInsideScope() {
        QFETCH(int, from);
        QFETCH(int, n);
        QFETCH(int, moved);
        QFETCH(int, landsOn);
        numbers();
        // The number is padded to three characters to match the STR(N,3) keys, so 40 becomes "
        // 40".
        QVERIFY(dbSeek(QByteArray::number(from).rightJustified(3, ' ').toStdString()));
        std::string g = fieldGet("GRUPA").text();
        QCOMPARE(SKOCI(n, [&] { return fieldGet("GRUPA").text() == g; }), long(moved));
        QCOMPARE(fieldGet("N").num(), double(landsOn));
    }

    void createNtxOnAnotherArea() {
        numbers();
        QVERIFY(Table::create(path("tmp"), {{"IME", 'C', 10, 0}}));
        QVERIFY(NET_USE2(path("tmp"), true, 1, "TMP"));
        for (const char *n : {"mira", "ana", "zoki"}) {
            ADD_REC(1);
            fieldPut("IME", Value(n));
        }
        dbSelect("B");
        // B is selected, yet the index is built on TMP, the area whose table has IME, and B stays
        // selected afterwards.
        CREATE_NTX("IME", path("poime"));
        QCOMPARE(dbAlias(), std::string("B"));
        dbSelect("TMP");
        // The order is named after the index file without its folder, in capital letters, and it
        // takes the focus in TMP.
        QCOMPARE(ordName(), std::string("POIME"));
        dbGoTop();
        // In index order "ana" comes first. The text is padded with blanks to the field width of
        // 10.
        QCOMPARE(fieldGet("IME").text(), std::string("ana       "));
        QCOMPARE(dbTable()->check(), std::string());
    }
};

// With exactly the arguments "--hold path mode ms", the binary runs as the holding child and never
// starts Qt or the tests. Otherwise the QCoreApplication is needed for QProcess and
// applicationFilePath.
int main(int argc, char **argv) {
    if (argc == 5 && std::string(argv[1]) == "--hold")
        return childHold(argv[2], argv[3], std::atoi(argv[4]));
    QCoreApplication app(argc, argv);
    TstLibDbf t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_libdbf.moc"
