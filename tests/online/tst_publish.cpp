// The publisher's script writes a release that the update client accepts, and refuses a
// build whose version or key does not fit.
#include "core/version.h"
#include "helper_online.h"
#include "online/manifest.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace veldra;

namespace {

// The publish script is located relative to the test data folder and is run through sh, so it
// needs no execute bit.
const QString kScript = VELDRA_TEST_DATA "/../../../scripts/publish-release.sh";

// Gives the script 20 s and returns -1 if it has not finished by then, else its exit code. When
// out is given, stdout followed by stderr is stored trimmed, so a message can be matched whichever
// stream it went to.
int run(const QString &dir, const QStringList &args, QString *out = nullptr) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start("sh", QStringList{kScript} + args);
    if (!p.waitForFinished(20000))
        return -1;
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
    return p.exitCode();
}

// A stand-in executable carrying the build's self-description as a real build does.
QByteArray buildWith(const QString &version, const std::string &key) {
    // 5000 filler bytes, then a NUL, the build-information marker with version and key ended by
    // END, another NUL and 100 more bytes. An empty key yields a build carrying no publisher key,
    // which one refusal row relies on.
    return QByteArray("\x7f"
                      "ELF build ") +
           QByteArray(5000, 'x') + QByteArray(1, '\0') +
           "VELDRA-BUILD-INFO version=" + version.toLatin1() +
           " key=" + QByteArray::fromStdString(key) + " END" + QByteArray(1, '\0') +
           QByteArray(100, 'y');
}

}   // namespace

class TestPublish : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The public key the script prints in initTestCase; every later test builds executables with
    // it or checks manifests against it.
    std::string pub;

private slots:
    void initTestCase() {
        QString out;
        QCOMPARE(run(dir.path(), {"--new-key", "publisher.pem"}, &out), 0);
        QVERIFY2(out.startsWith("VELDRA_PUBLISHER_KEY="), qPrintable(out));
        // mid(21) skips the 21 characters of "VELDRA_PUBLISHER_KEY=", leaving only the key text.
        pub = out.mid(21).toStdString();
    }

    void releaseIsAccepted() {
        const QByteArray exe = buildWith("2023.01.15", pub);
        writeFile(dir.filePath("Veldra"), exe);
        QString out;
        // Arguments are the key file, the executable, the version and the output folder, all
        // relative to dir.
        QCOMPARE(run(dir.path(), {"publisher.pem", "Veldra", "2023.01.15", "server"}, &out), 0);

        const QString pubExe = dir.filePath("server/veldra");
        QCOMPARE(readFile(pubExe), exe);
        QCOMPARE(readFile(dir.filePath("server/ver.txt")), QByteArray("2023.01.15"));
        // The sfv file holds one line: the published name, the CRC of the executable in hex, then
        // CR LF.
        QCOMPARE(readFile(dir.filePath("server/veldra.sfv")),
                 ("veldra " + crcHex(exe) + "\r\n").toLatin1());
        const QByteArray manifest = readFile(pubExe + ".manifest");
        const auto v =
            online::checkManifest(std::string_view(manifest.constData(), manifest.size()), pub,
                                  "veldra", "2022.06.08", "2023.01.15");
        QVERIFY2(v.ok(), manifest.constData());
        QCOMPARE(online::checkFile(v.manifest, pubExe.toStdString()), online::ReleaseCheck::Ok);
        // The same manifest checked against a freshly made key must fail, so the acceptance above
        // rests on the publisher key alone.
        QVERIFY(!online::checkManifest(std::string_view(manifest.constData(), manifest.size()),
                                       TestKey().publicHex(), "veldra", "2022.06.08")
                     .ok());
    }

    // Each row gives text the script's refusal message must contain.
    void unfitBuildsAreRefused_data() {
        QTest::addColumn<QByteArray>("exe");
        QTest::addColumn<QString>("why");
        QTest::newRow("version differs") << buildWith("2023.01.14", pub) << "not 2023.01.15";
        QTest::newRow("built without key")
            << buildWith("2023.01.15", "") << "without the publisher key";
        QTest::newRow("another key")
            << buildWith("2023.01.15", TestKey().publicHex()) << "another publisher key";
        QTest::newRow("no build information") << QByteArray("just bytes") << "not a veldra build";
    }
    void unfitBuildsAreRefused() {
        QFETCH(QByteArray, exe);
        QFETCH(QString, why);
        QTemporaryDir out;
        writeFile(dir.filePath("candidate"), exe);
        QString text;
        // Exit code 1 and no output folder afterwards: the script refuses before writing anything
        // of the release.
        QCOMPARE(run(dir.path(),
                     {"publisher.pem", "candidate", "2023.01.15", out.path() + "/server"}, &text),
                 1);
        QVERIFY2(text.contains(why), qPrintable(text));
        QVERIFY(!QFile::exists(out.path() + "/server"));
    }

    // The real build made here without a key carries its version and the missing key.
    void realBuildDescribesItself() {
        QString text;
        // Version 0000.00.00 matches no real build, so the script refuses; its message must name
        // the version compiled into the real updater.
        QCOMPARE(run(dir.path(),
                     {"publisher.pem", VELDRA_BUILD_DIR "/bin/update", "0000.00.00", "x"}, &text),
                 1);
        QVERIFY2(text.contains("is version " + QString(kVeldraVersion)), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
