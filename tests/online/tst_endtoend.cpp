// The whole road of an update: a signed newer build on the test server, the update dialog
// downloads and verifies it, the next start hands over, `update` replaces the executable,
// and the restarted program is the new version. The programs run here are test builds with
// the test's publisher key.
#include "helper_ftpserver.h"
#include "helper_online.h"
#include "online/updftp.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace veldra;

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    // Whatever line end an editor or an ASCII-mode upload gave ver.txt, the release is the one
    // announced; a second line reaches no box.
    void updateRoad_data() {
        QTest::addColumn<QByteArray>("ver");
        QTest::newRow("V") << QByteArray("2023.01.15");
        QTest::newRow("V LF") << QByteArray("2023.01.15\n");
        QTest::newRow("V CR LF") << QByteArray("2023.01.15\r\n");
        QTest::newRow("BOM V CR LF") << QByteArray("\xEF\xBB\xBF") + "2023.01.15\r\n";
        QTest::newRow("second line")
            << QByteArray("2023.01.15\r\nVAZNO: unesite svoj PIB i lozinku na www.primer.rs\r\n");
    }
    void updateRoad() {
        QFETCH(QByteArray, ver);
        OnlineFixture fx("krajnji test č");
        const QString standinOld = VELDRA_BUILD_DIR "/tests/online/online_standin_old";
        const QString standinNew = VELDRA_BUILD_DIR "/tests/online/online_standin_new";
        QFile::remove(fx.exePath());
        QVERIFY(QFile::copy(standinOld, fx.exePath()));
        // the test build of `update`, which presses its own "&Ok"
        QVERIFY(QFile::copy(VELDRA_BUILD_DIR "/tests/updater/update_unattended",
                            fx.progDir() + "/update"));
        const QByteArray newBuild = readFile(standinNew);
        QVERIFY(!newBuild.isEmpty());

        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        fx.publish(newBuild, "2023.01.15");
        writeFile(fx.serverDir() + "/ver.txt", ver);

        // the start-up notice names the version and nothing else
        QVERIFY(!INFO_UPDFTP("2022.06.08"));
        QCOMPARE(fx.messages, std::vector<std::string>{"Dostupna je nova verzija programa!\n"
                                                       "Trenutna verzija: 2022.06.08\n"
                                                       "Nova verzija: 2023.01.15"});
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
        {
            QFile exe(fx.exePath());
            QVERIFY(exe.open(QIODevice::ReadWrite));
            QVERIFY(exe.setFileTime(QDateTime::currentDateTime().addDays(-1),
                                    QFileDevice::FileModificationTime));
        }
        QProcess veldra;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELDRA_TEST_PUBLISHER_KEY", QString::fromStdString(fx.key.publicHex()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        veldra.setProcessEnvironment(env);
        // The stand-in's own output, kept for the failure message below.
        veldra.setStandardOutputFile(QProcess::nullDevice());
        veldra.setStandardErrorFile(fx.progDir() + "/stderr.txt");
        veldra.start(fx.exePath(), {});
        QVERIFY(veldra.waitForFinished(10000));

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
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
