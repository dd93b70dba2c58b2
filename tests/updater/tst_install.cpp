// Faults injected into the real `update` program while it replaces an executable: a file-size
// limit at every 4 KiB of the copy, a folder that becomes unwritable, the new file vanishing
// or swapped during the pause, and kills at random moments. Afterwards the target is always
// byte for byte the old or the new executable and keeps its run bit.
#include "online/helper_online.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The test build of the real program: it answers its boxes and presses "&Ok" itself.
const QString kUpdate = VELDRA_BUILD_DIR "/tests/updater/update_unattended";

}   // namespace

class TestInstall : public QObject {
    Q_OBJECT

    TestKey key;
    QTemporaryDir dir;
    const QByteArray oldExe = QByteArray("#!/bin/sh\nexit 0\n") + QByteArray(40 * 1024, 'o');
    const QByteArray newExe = QByteArray("#!/bin/sh\nexit 0\n") + QByteArray(60 * 1024 + 123, 'n');

    QString progDir() const { return dir.path() + "/prog \"dir\" čćš"; }
    QString target() const { return progDir() + "/veldra"; }
    QString fresh() const { return progDir() + "/UPDFTP/veldra"; }

    void prepare(const QByteArray &next) {
        QDir(progDir()).removeRecursively();
        QVERIFY(QDir().mkpath(progDir() + "/UPDFTP"));
        writeFile(target(), oldExe);
        QFile::setPermissions(target(), QFile::permissions(target()) | QFile::ExeOwner);
        writeFile(fresh(), next);
        writeFile(fresh() + ".manifest", key.manifest(next, "2023.01.15"));
    }

    // Starts the real program; `limit` is a file-size limit in bytes (-1: none).
    void start(QProcess &p, long long limit = -1, bool ignoreSizeSignal = false, int waitMs = 0) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VELDRA_TEST_PUBLISHER_KEY", QString::fromStdString(key.publicHex()));
        env.insert("VELDRA_TEST_UPDATE_WAIT_MS", QString::number(waitMs));
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([limit, ignoreSizeSignal] {
            if (limit >= 0) {
                rlimit rl{rlim_t(limit), rlim_t(limit)};
                setrlimit(RLIMIT_FSIZE, &rl);
            }
            if (ignoreSizeSignal)
                std::signal(SIGXFSZ, SIG_IGN);
        });
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(kUpdate, {fresh(), target()});
        QVERIFY(p.waitForStarted());
    }

    // "old" or "new" when the target is whole and runnable; anything else fails the test.
    QString outcome() {
        const QByteArray now = readFile(target());
        const bool runnable = QFileInfo(target()).permissions() & QFile::ExeOwner;
        if (runnable && now == oldExe)
            return "old";
        if (runnable && now == newExe)
            return "new";
        return QString("broken (%1 bytes, run bit %2)").arg(now.size()).arg(runnable);
    }

private slots:
    void usage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("one") << QStringList{"/tmp/x"};
        QTest::newRow("empty paths") << QStringList{"", ""};
        QTest::newRow("too many") << QStringList{"a", "b", "c", "d"};
    }
    void usage() {
        QFETCH(QStringList, args);
        QProcess p;
        p.start(kUpdate, args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(
            err.contains("Upotreba: update <nova verzija programa> <program koji se zamenjuje>"),
            qPrintable(err));
        QVERIFY(!err.contains("uspe"));
    }

    // The shipped program takes no key from the environment and waits for "&Ok", whatever
    // the environment says: the release the test signed stays uninstalled.
    void shippedProgramObeysNoTestSwitch() {
        const QString shipped = VELDRA_BUILD_DIR "/bin/update";
        QVERIFY(!readFile(shipped).contains("VELDRA_TEST_"));
        prepare(newExe);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VELDRA_TEST_PUBLISHER_KEY", QString::fromStdString(key.publicHex()));
        env.insert("VELDRA_TEST_UPDATE_PRESS_OK", "1");
        env.insert("VELDRA_TEST_UPDATE_WAIT_MS", "0");
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(shipped, {fresh(), target()});
        QVERIFY(p.waitForStarted());
        auto end = qScopeGuard([&] {
            p.kill();
            p.waitForFinished();
        });
        // past its 3-second pause the copy was refused, and nobody pressed "&Ok": the window stays
        QVERIFY(!p.waitForFinished(5000));
        QCOMPARE(outcome(), QString("old"));
    }

    void fileSizeLimitAtEveryStep() {
        int runs = 0, kept = 0, installed = 0;
        for (int ignore = 0; ignore < 2; ++ignore) {
            for (long long limit = 0; limit <= newExe.size() + 4096; limit += 4096) {
                prepare(newExe);
                QProcess p;
                start(p, limit, ignore == 1);
                QVERIFY(p.waitForFinished(30000));
                const QString o = outcome();
                QVERIFY2(o == "old" || o == "new",
                         qPrintable(QString("limit %1: %2").arg(limit).arg(o)));
                // a clean failure says so in its exit code and leaves nothing behind
                if (p.exitStatus() == QProcess::NormalExit) {
                    QCOMPARE(p.exitCode() == 0, o == "new");
                    QCOMPARE(QDir(progDir()).entryList(QDir::Files | QDir::Hidden),
                             QStringList{"veldra"});
                }
                ++runs;
                (o == "new" ? installed : kept) += 1;
            }
        }
        qInfo("file-size limit: %d runs, %d kept the old executable, %d installed the new one",
              runs, kept, installed);
        QVERIFY(installed >= 2 && kept >= 2);
    }

    // The folder turns unwritable during the pause (for root, whom modes do not stop, by the
    // immutable attribute).
    void unwritableFolder() {
        prepare(newExe);
        const bool root = ::geteuid() == 0;
        auto lock = [&](bool on) {
            if (root)
                return QProcess::execute("chattr", {on ? "+i" : "-i", progDir()}) == 0;
            return QFile::setPermissions(progDir(),
                                         QFile::ReadOwner | QFile::ExeOwner |
                                             (on ? QFile::Permissions() : QFile::WriteOwner));
        };
        QProcess p;
        start(p, -1, false, 800);
        QTest::qWait(200);
        if (!lock(true))
            QSKIP("the folder cannot be made unwritable here");
        const bool finished = p.waitForFinished(30000);
        lock(false);
        QVERIFY(finished);
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(outcome(), QString("old"));
        QCOMPARE(QDir(progDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"veldra"});
    }

    void newFileChangedDuringThePause_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("vanishes") << "remove";
        QTest::newRow("swapped for other bytes") << "swap";
        QTest::newRow("swapped for an older genuine build") << "replay";
    }
    void newFileChangedDuringThePause() {
        QFETCH(QString, how);
        prepare(newExe);
        QProcess p;
        start(p, -1, false, 1500);
        QTest::qWait(300);
        if (how == "remove")
            QVERIFY(QFile::remove(fresh()));
        if (how == "swap")
            writeFile(fresh(), QByteArray(newExe.size(), 'z'));
        if (how == "replay") {
            const QByteArray older = QByteArray("#!/bin/sh\nexit 3\n") + QByteArray(1000, 'r');
            writeFile(fresh(), older);
            writeFile(fresh() + ".manifest", key.manifest(older, "2021.01.01"));
        }
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(outcome(), QString("old"));
    }

    // The new file is cut short while it is being copied: the copy is refused.
    void newFileCutDuringTheCopy() {
        const QByteArray big = QByteArray("#!/bin/sh\nexit 0\n") + QByteArray(3 * 1024 * 1024, 'b');
        int kept = 0, installed = 0;
        for (int i = 0; i < 5; ++i) {
            prepare(big);
            QProcess p;
            start(p, -1, false, 50);
            QTest::qWait(QRandomGenerator::global()->bounded(50, 400));
            QFile::resize(fresh(), big.size() / 2);
            QVERIFY(p.waitForFinished(30000) || p.state() == QProcess::NotRunning);
            const QByteArray now = readFile(target());
            QVERIFY(QFileInfo(target()).permissions() & QFile::ExeOwner);
            QVERIFY2(now == oldExe || now == big,
                     qPrintable(QString("run %1: %2 bytes").arg(i).arg(now.size())));
            QCOMPARE(p.exitCode() == 0, now == big);
            (now == big ? installed : kept) += 1;
        }
        qInfo("cut during the copy: 5 runs, %d kept the old executable, %d installed the new one",
              kept, installed);
    }

    // Arguments that look like the toolkit's own options ("-style" takes the next one as its
    // value) reach the program whole: a relative new file named "-style", a target in a
    // folder with quotes, a dollar and Serbian letters, and "-reverse" for the restart.
    void argumentsThatLookLikeOptions() {
        const QString folder = dir.path() + "/a \"b\" 'c' $d šđ";
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder + "/UPDFTP"));
        const QString cTarget = folder + "/veldra";
        writeFile(cTarget, oldExe);
        QFile::setPermissions(cTarget, QFile::permissions(cTarget) | QFile::ExeOwner);
        const QByteArray next = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n";
        writeFile(folder + "/UPDFTP/-style", next);
        writeFile(folder + "/UPDFTP/-style.manifest", key.manifest(next, "2023.01.15"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VELDRA_TEST_PUBLISHER_KEY", QString::fromStdString(key.publicHex()));
        env.insert("VELDRA_TEST_UPDATE_WAIT_MS", "0");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(folder + "/UPDFTP");
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(kUpdate, {"-style", cTarget, "-reverse"});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(readFile(cTarget), next);
        QTRY_COMPARE(readFile(cTarget + ".args"), QByteArray("-reverse\n"));
    }

    void killedAtRandomMoments() {
        // large enough that the copy takes a while, block by block
        const QByteArray big = QByteArray("#!/bin/sh\nexit 0\n") + QByteArray(3 * 1024 * 1024, 'b');
        int kept = 0, installed = 0, finishedFirst = 0;
        const int runs = 20;
        for (int i = 0; i < runs; ++i) {
            prepare(big);
            QProcess p;
            start(p, -1, false, 100);
            QTest::qWait(QRandomGenerator::global()->bounded(50, 700));
            if (p.state() == QProcess::NotRunning) {
                ++finishedFirst;
            } else {
                p.kill();
                QVERIFY(p.waitForFinished(10000));
            }
            const QByteArray now = readFile(target());
            const bool runnable = QFileInfo(target()).permissions() & QFile::ExeOwner;
            QVERIFY2(runnable && (now == oldExe || now == big),
                     qPrintable(QString("run %1: %2 bytes").arg(i).arg(now.size())));
            (now == big ? installed : kept) += 1;
            // the next run clears what a killed one left beside the target
            QProcess again;
            start(again);
            QVERIFY(again.waitForFinished(30000));
            QCOMPARE(readFile(target()), big);
            QCOMPARE(QDir(progDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"veldra"});
        }
        qInfo("kill: %d runs (%d ended before the kill), %d kept the old executable, %d installed "
              "the new one",
              runs, finishedFirst, kept, installed);
    }
};

QTEST_MAIN(TestInstall)
#include "tst_install.moc"
