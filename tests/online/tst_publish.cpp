// The publisher's script writes a release that the update client accepts.
#include "helper_online.h"
#include "online/updchk.h"
#include "online/updftp.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace veldra;

class TestPublish : public QObject {
    Q_OBJECT

private slots:
    void releaseIsAccepted()
    {
        const QString script = VELDRA_TEST_DATA "/../../../scripts/publish-release.sh";
        QTemporaryDir dir;
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start("sh", {script, "--new-key", "publisher.pem"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromLatin1(p.readAllStandardOutput()).trimmed();
        QVERIFY2(out.startsWith("VELDRA_PUBLISHER_KEY="), qPrintable(out));
        const std::string pub = out.mid(21).toStdString();

        const QByteArray exe = QByteArray("\x7f" "ELF build ") + QByteArray(5000, 'x');
        writeFile(dir.filePath("Veldra"), exe);
        p.start("sh", {script, "publisher.pem", "Veldra", "2023.01.15", "server"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);

        const QString pubExe = dir.filePath("server/veldra");
        QCOMPARE(readFile(pubExe), exe);
        QCOMPARE(readFile(dir.filePath("server/ver.txt")), QByteArray("2023.01.15"));
        QCOMPARE(readFile(dir.filePath("server/veldra.sfv")), ("veldra " + crcHex(exe) + "\r\n").toLatin1());
        QVERIFY(verifyExecutableSignature(pubExe.toStdString(), (pubExe + ".sig").toStdString(), pub));
        QVERIFY(!verifyExecutableSignature(pubExe.toStdString(), (pubExe + ".sig").toStdString(), TestKey().publicHex()));
    }
};

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
