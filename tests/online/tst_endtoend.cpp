// The whole road of an update: a signed newer build on the test server, the update dialog
// downloads and verifies it, the next start hands over, `update` replaces the executable,
// and the restarted program is the new version. The programs run here are test builds with
// the test's publisher key.
#include "helper_answering.h"
#include "helper_ftpserver.h"
#include "helper_online.h"
#include "online/updftp.h"

#include <QApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace veldra;

namespace {

const QString kStandinOld = VELDRA_BUILD_DIR "/tests/online/online_standin_old";
const QString kStandinNew = VELDRA_BUILD_DIR "/tests/online/online_standin_new";

// The program folder of a stand-in build that updates with `update_unattended`.
void installStandin(const OnlineFixture &fx) {
    QFile::remove(fx.exePath());
    QVERIFY(QFile::copy(kStandinOld, fx.exePath()));
    // the test build of `update`, which presses its own "&Ok"
    QVERIFY(
        QFile::copy(VELDRA_BUILD_DIR "/tests/updater/update_unattended", fx.progDir() + "/update"));
}

void setModified(const QString &path, const QDateTime &when) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Starts the program folder's executable as the user would, and waits for its end.
void startProgram(const OnlineFixture &fx) {
    QProcess veldra;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELDRA_TEST_PUBLISHER_KEY", QString::fromStdString(fx.key.publicHex()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    veldra.setProcessEnvironment(env);
    // The stand-in's own output, kept for the failure messages.
    veldra.setStandardOutputFile(QProcess::nullDevice());
    veldra.setStandardErrorFile(fx.progDir() + "/stderr.txt");
    veldra.start(fx.exePath(), {});
    QVERIFY(veldra.waitForFinished(10000));
}

// Every entry under a folder, links not followed: a link by its target, a file by its bytes.
QMap<QString, QByteArray> snapshot(const QString &dir, const QStringList &skip = {}) {
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(dir).relativeFilePath(path);
        const QFileInfo fi(path);
        if (skip.contains(rel))
            continue;
        out[rel] = fi.isSymLink() ? "link to " + fi.symLinkTarget().toUtf8()
                   : fi.isDir()   ? QByteArray("folder")
                                  : readFile(path);
    }
    return out;
}

}   // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    // Whatever line end an editor or an ASCII-mode upload gave ver.txt, the release is the one
    // announced; a second line reaches no box.
    void updateRoad_data() {
        QTest::addColumn<QString>("version");   // signed in the manifest
        QTest::addColumn<QByteArray>("ver");
        const QString v = "2023.01.15";
        QTest::newRow("V") << v << QByteArray("2023.01.15");
        QTest::newRow("V LF") << v << QByteArray("2023.01.15\n");
        QTest::newRow("V CR LF") << v << QByteArray("2023.01.15\r\n");
        QTest::newRow("BOM V CR LF") << v << QByteArray("\xEF\xBB\xBF") + "2023.01.15\r\n";
        QTest::newRow("second line")
            << v
            << QByteArray("2023.01.15\r\nVAZNO: unesite svoj PIB i lozinku na www.primer.rs\r\n");
        QTest::newRow("2031 BOM V CR LF")
            << "2031.01.15" << QByteArray("\xEF\xBB\xBF") + "2031.01.15\r\n";
    }
    void updateRoad() {
        QFETCH(QString, version);
        QFETCH(QByteArray, ver);
        OnlineFixture fx("krajnji test č");
        installStandin(fx);
        const QByteArray newBuild = readFile(kStandinNew);
        QVERIFY(!newBuild.isEmpty());

        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        fx.publish(newBuild, version);
        writeFile(fx.serverDir() + "/ver.txt", ver);

        // the start-up notice names the version and nothing else
        QVERIFY(!INFO_UPDFTP("2022.06.08"));
        QCOMPARE(fx.messages, std::vector<std::string>{"Dostupna je nova verzija programa!\n"
                                                       "Trenutna verzija: 2022.06.08\n"
                                                       "Nova verzija: " +
                                                       version.toStdString()});
        fx.messages.clear();

        // "Verzija i UPDATE": the dialog checks at once; Ok closes it once the check is over
        QStringList seen;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&] {
            auto *dlg = QApplication::activeModalWidget();
            auto *lw = dlg ? dlg->findChild<QListWidget *>("lstProgres") : nullptr;
            if (lw && lw->count() &&
                lw->item(lw->count() - 1)->text().startsWith("Provera potpisa")) {
                seen = lines(*lw);
                dlg->findChild<QPushButton *>("btnOk")->click();
            }
        });
        poll.start();
        UPDFTP(nullptr, nullptr, "2022.06.08", true);
        poll.stop();
        QVERIFY2(seen.contains("Provera potpisa: Ok."), qPrintable(seen.join('|')));
        QVERIFY(!seen.join('|').contains("VAZNO"));
        QCOMPARE(fx.messages,
                 std::vector<std::string>{
                     "Nova verzija će biti aktivirana pri sledećem startovanju programa."});
        QCOMPARE(readFile(fx.updDir() + "/veldra"), newBuild);

        // the next start: the running build is older than the download
        setModified(fx.exePath(), QDateTime::currentDateTime().addDays(-1));
        startProgram(fx);

        // update waits 3 s, copies, "presses" Ok and the new build starts
        const QString runs = fx.progDir() + "/runs.txt";
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(runs).contains("ran "),
                                  (readFile(runs) + "|" + readFile(fx.progDir() + "/messages.txt") +
                                   "|" + readFile(fx.progDir() + "/stderr.txt"))
                                      .constData(),
                                  20000);
        QCOMPARE(QString::fromUtf8(readFile(runs)),
                 QString("handed over by 2022.06.08\nran 2023.01.15\n"));
        QCOMPARE(readFile(fx.exePath()), newBuild);
        QVERIFY(!QFile::exists(fx.exePath() + ".old"));
        QVERIFY(QFile::exists(fx.updDir() + "/veldra"));   // the download stays, now older
        QVERIFY(!QFile::exists(fx.progDir() + "/messages.txt"));
    }

    // An update folder that is a link (to the program folder, to another folder holding a
    // genuine newer release, to nothing) or a file: "Verzija i UPDATE" against a server offering
    // a newer signed release says so in its list and touches nothing; the next start hands
    // nothing over and the program runs.
    void updateFolderThatIsNotOurs_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to the program folder") << "program";
        QTest::newRow("link to another folder") << "other";
        QTest::newRow("link to a missing path") << "missing";
        QTest::newRow("a file") << "file";
    }
    void updateFolderThatIsNotOurs() {
        QFETCH(QString, kind);
        OnlineFixture fx("tuđa fascikla");
        installStandin(fx);
        const QByteArray newBuild = readFile(kStandinNew);
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        fx.publish(newBuild, "2023.01.15");

        // another folder of the user's holding a release that would pass every other check
        QTemporaryDir other;
        writeFile(other.path() + "/veldra", newBuild);
        writeFile(other.path() + "/veldra.manifest", fx.key.manifest(newBuild, "2023.01.15"));
        const QString missing = other.path() + "/nema";
        QVERIFY(QDir(fx.updDir()).removeRecursively());
        if (kind == "program")
            QVERIFY(QFile::link(fx.progDir(), fx.updDir()));
        else if (kind == "other")
            QVERIFY(QFile::link(other.path(), fx.updDir()));
        else if (kind == "missing")
            QVERIFY(QFile::link(missing, fx.updDir()));
        else
            writeFile(fx.updDir(), "a file");
        setModified(fx.exePath(), QDateTime::currentDateTime().addDays(-1));
        const QStringList runFiles{"runs.txt", "messages.txt", "stderr.txt"};
        const auto programBefore = snapshot(fx.progDir(), runFiles);
        const auto otherBefore = snapshot(other.path());

        const QStringList seen = runUpdateDialog(nullptr, "2022.06.08", [](const QStringList &l) {
            return l.last().startsWith("Fascikla") || l.last().startsWith("Gotovo") ||
                   l.last().startsWith("Provera potpisa");
        });
        QCOMPARE(snapshot(fx.progDir(), runFiles), programBefore);
        QCOMPARE(snapshot(other.path()), otherBefore);
        QVERIFY(!QFileInfo::exists(missing));
        QCOMPARE(seen.mid(seen.size() - 3),
                 (QStringList{"Gotovo: 221 Goodbye.", "Greška pri primanju nove verzije!",
                              "Fascikla " + fx.updDir() + " nije ispravna."}));
        QVERIFY(fx.messages.empty());

        startProgram(fx);
        const QString runs = fx.progDir() + "/runs.txt";
        QTRY_VERIFY_WITH_TIMEOUT(readFile(runs).contains("ran "), 10000);
        QCOMPARE(QString::fromUtf8(readFile(runs)), QString("ran 2022.06.08\n"));
        QVERIFY(!QFile::exists(fx.progDir() + "/messages.txt"));
        QCOMPARE(snapshot(fx.progDir(), runFiles), programBefore);
        QCOMPARE(snapshot(other.path()), otherBefore);
        QVERIFY(!QFileInfo::exists(missing));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
