// The signed release manifest: what it accepts and every way it refuses.
#include "helper_online.h"
#include "online/manifest.h"

#include <QtTest>

using namespace veldra::online;

class TestManifest : public QObject {
    Q_OBJECT

    TestKey key;
    // The payload every manifest in this class is signed over; bytesMustMatch changes or drops one
    // of its bytes to make checkBytes fail.
    const QByteArray exe = QByteArray("\x7f"
                                      "ELF new build ") +
                           QByteArray(3000, 'n');

    // Checks against this class's own key and the file name "veldra". The running version defaults
    // to one older than the announced one, so a genuine manifest counts as newer. An empty
    // announced string skips the announced-version match, as the second check in
    // genuineReleasePasses shows.
    ReleaseVerdict check(const QByteArray &text, const std::string &announced = "2023.01.15",
                         const std::string &running = "2022.06.08") {
        return checkManifest(std::string_view(text.constData(), text.size()), key.publicHex(),
                             "veldra", running, announced);
    }

private slots:
    void genuineReleasePasses() {
        const ReleaseVerdict v = check(key.manifest(exe, "2023.01.15"));
        QVERIFY(v.ok());
        QCOMPARE(v.manifest.version, std::string("2023.01.15"));
        QCOMPARE(checkBytes(v.manifest, std::string_view(exe.constData(), exe.size())),
                 ReleaseCheck::Ok);
        // no announced version to match (the hand-over and the updater)
        QVERIFY(check(key.manifest(exe, "2023.01.15"), "").ok());
    }

    // Each row starts from the genuine manifest and breaks one thing. The tampered row announces
    // the same version it was altered to, so only the signature can refuse it.
    void refusals_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("announced");
        QTest::addColumn<int>("result");
        const QByteArray good = key.manifest(exe, "2023.01.15");
        QByteArray tampered = good;
        tampered.replace("version=2023.01.15", "version=2099.12.31");
        // Drops the last three bytes and appends a newline, so the text still ends a line but
        // loses the tail of what preceded it.
        QByteArray shortSig = good.left(good.size() - 3) + "\n";
        QByteArray extraLine = good;
        // Inserts a line before sha256= that the signature was not made over.
        extraLine.replace("sha256=", "note=x\nsha256=");
        const int bad = int(ReleaseCheck::BadManifest);
        QTest::newRow("another key")
            << TestKey().manifest(exe, "2023.01.15") << "2023.01.15" << bad;
        QTest::newRow("version changed after signing") << tampered << "2099.12.31" << bad;
        QTest::newRow("signature cut") << shortSig << "2023.01.15" << bad;
        QTest::newRow("unsigned line added") << extraLine << "2023.01.15" << bad;
        QTest::newRow("empty") << QByteArray() << "2023.01.15" << bad;
        // Here the signed version differs from the announced one, giving NotAnnounced. The next
        // row announces it honestly and gets NotNewer, because it is older than the running
        // version.
        QTest::newRow("older build announced as newer")
            << key.manifest(exe, "2021.01.01") << "2099.12.31" << int(ReleaseCheck::NotAnnounced);
        QTest::newRow("older build, honestly announced")
            << key.manifest(exe, "2021.01.01") << "2021.01.01" << int(ReleaseCheck::NotNewer);
        // A version equal to the running one is not newer. The announced string is empty, so only
        // the newer rule decides.
        QTest::newRow("the running version again")
            << key.manifest(exe, "2022.06.08") << "" << int(ReleaseCheck::NotNewer);
        // The third argument makes the manifest name another file, so the name check against
        // "veldra" refuses it even though the signature and version are sound.
        QTest::newRow("another file") << key.manifest(exe, "2023.01.15", "update") << "2023.01.15"
                                      << int(ReleaseCheck::WrongFile);
    }
    void refusals() {
        QFETCH(QByteArray, text);
        QFETCH(QString, announced);
        QFETCH(int, result);
        QCOMPARE(int(check(text, announced.toStdString()).result), result);
    }

    // Changing one byte keeps the length and fails on the digest; dropping the last byte fails on
    // the size first.
    void bytesMustMatch() {
        const ReleaseManifest m = check(key.manifest(exe, "2023.01.15")).manifest;
        QByteArray other = exe;
        other[100] = 'X';
        QCOMPARE(checkBytes(m, std::string_view(other.constData(), other.size())),
                 ReleaseCheck::WrongDigest);
        QCOMPARE(checkBytes(m, std::string_view(exe.constData(), exe.size() - 1)),
                 ReleaseCheck::WrongSize);
    }

    // One signature is checked against four keys: only this class's public hex passes, and an
    // empty key, a non-hex text and another key's hex all fail.
    void keyForms() {
        const QByteArray body = "data";
        const QByteArray sig = key.sign(body);
        auto verify = [&](const std::string &k) {
            return verifyEd25519(std::string_view(body.constData(), body.size()),
                                 std::string_view(sig.constData(), sig.size()), k);
        };
        QVERIFY(verify(key.publicHex()));
        QVERIFY(!verify(""));
        QVERIFY(!verify("zz"));
        QVERIFY(!verify(TestKey().publicHex()));
    }

    // "Equal with more text" is not newer, although it sorts after the bare version as a string,
    // so the rule is not plain string ordering; a shorter prefix is not newer either.
    void newerVersionRule_data() {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("newer");
        QTest::newRow("later date") << "2023.01.15" << true;
        QTest::newRow("equal") << "2022.06.08" << false;
        QTest::newRow("equal with more text") << "2022.06.08 beta" << false;
        QTest::newRow("shorter prefix") << "2022.06" << false;
        QTest::newRow("earlier") << "2021.12.31" << false;
    }
    void newerVersionRule() {
        QFETCH(QString, candidate);
        QFETCH(bool, newer);
        QCOMPARE(isNewerVersion(candidate.toStdString(), "2022.06.08"), newer);
    }
};

QTEST_GUILESS_MAIN(TestManifest)
#include "tst_manifest.moc"
