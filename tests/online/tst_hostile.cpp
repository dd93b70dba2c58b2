// A hostile update server on 127.0.0.1: a replayed older build, a trickling server, endless
// files, links planted at every download path, and hostile listing lines. Each is refused
// or ended within its time limit; nothing is installed and nothing is left behind.
#include "helper_ftpserver.h"
#include "helper_online.h"
#include "online/ftpclient.h"
#include "online/updchk.h"
#include "online/updftp.h"
#include "online/uputstvo.h"

#include <QDir>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>

using namespace veldra;

namespace {

// kVersion is passed as the running program version to every update entry point; kBuild is a
// 19-byte shell script padded to 20019 bytes, published as the new build.
const std::string kVersion = "2022.06.08";
const QByteArray kBuild = QByteArray("#!/bin/sh\necho new\n") + QByteArray(20000, 'n');

// Everything in the update folder and in TMP, hidden files included.
QStringList leftovers(const OnlineFixture &fx) {
    // Paths are made relative to the program folder so a failure prints short names; an empty list
    // means nothing, not even a hidden temporary file, remains in either folder.
    QStringList out;
    for (const QString &d : {fx.updDir(), fx.progDir() + "/TMP"})
        for (const QString &f : QDir(d).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                  QDir::NoDotAndDotDot))
            out << QDir(fx.progDir()).relativeFilePath(d + "/" + f);
    return out;
}

// Backdates the file by one day; replayedOlderBuild does this to the executable, so any build left
// in the update folder would be newer than it when PROVERI_NOVU_VERZIJU must still answer false.
void makeOlder(const QString &path) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(
        f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
}

}   // namespace

// Each test builds its own OnlineFixture and server; the one shared setting changed here, the
// secret store, is set back by lockedKeyringCostsTheStartNothing before it returns.
class TestHostile : public QObject {
    Q_OBJECT

private slots:
    // An older build, genuinely signed, announced as 2099.12.31.
    void replayedOlderBuild_data() {
        QTest::addColumn<QString>("signedVersion");
        // In both rows ver.txt announces 2099.12.31, which differs from the version the build was
        // signed for, so the signature check must fail.
        QTest::newRow("signed for its own old version") << "2021.01.01";
        QTest::newRow("signed for the running version") << "2022.06.08";
    }
    void replayedOlderBuild() {
        QFETCH(QString, signedVersion);
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        fx.publish(kBuild, signedVersion);
        // Written after publish so that it overrides the version publish recorded for the build.
        writeFile(fx.serverDir() + "/ver.txt", "2099.12.31");
        QListWidget lw;
        CHK_UPDFTP(&lw, kVersion, nullptr, nullptr, nullptr);
        QVERIFY2(lines(lw).contains("Provera potpisa: Greška!"), qPrintable(lines(lw).join('|')));
        // Exactly one message box is expected, and leftovers shows the rejected build was removed.
        QCOMPARE(fx.messages,
                 std::vector<std::string>{"Nije ispravno preuzeta nova verzija!\nPonovite..."});
        QCOMPARE(leftovers(fx), QStringList());
        makeOlder(fx.exePath());
        QVERIFY(!PROVERI_NOVU_VERZIJU(fx.updDir().toStdString()));
    }

    // A ver.txt that is no version, at start-up and in "Verzija i UPDATE": nothing announced
    // or fetched and no box, while the dialog goes on answering.
    void verTxtThatIsNoVersion_data() {
        QTest::addColumn<QByteArray>("ver");
        QTest::addColumn<QString>("hidden");   // text of the file no line or box may carry
        QByteArray controls;
        // i % 31 runs 0..30, so the bytes cycle through 1..31 (i = 30 gives 31, i = 31 gives 1);
        // the data holds no NUL, which the next row covers alone.
        for (int i = 0; i < 4096; ++i)
            controls += char(1 + i % 31);
        QTest::newRow("4 KiB of control characters") << controls << "";
        QTest::newRow("one NUL") << QByteArray(1, '\0') << "";
        QTest::newRow("empty") << QByteArray() << "";
        // 10 + 55 = 65 characters; the hidden column checks that not even the valid-looking prefix
        // is echoed.
        QTest::newRow("a version of 65 characters")
            << "2099.12.31" + QByteArray(55, '9') << "2099.12.31";
        // ver.txt travels in the clear: whoever is on the path can write it
        QTest::newRow("a call to enter the TIN and password")
            << QByteArray("HITNO:Poreska-uprava-www.example.invalid/unesite-PIB-i-lozinku\r\n")
            << "HITNO";
        QTest::newRow("a version with a word after it")
            << QByteArray("2031.01.15-HITNO\r\n") << "2031";
        QTest::newRow("a letter before the version") << QByteArray("v2031") << "2031";
        // 21 nines exceed the 19 digits of the largest 64-bit signed integer, so the value cannot
        // be held in a long long.
        QTest::newRow("21 digits") << QByteArray(21, '9') << "999";
        QTest::newRow("200 digits") << QByteArray(200, '7') << "777";
    }
    void verTxtThatIsNoVersion() {
        QFETCH(QByteArray, ver);
        QFETCH(QString, hidden);
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        fx.publish(kBuild, "2099.12.31");
        writeFile(fx.serverDir() + "/ver.txt", ver);

        QThread *worker = startUpdateNotice(kVersion);
        QVERIFY(worker);
        QVERIFY(worker->wait(9000));
        // Runs pending events so that anything the worker posted to this thread has been handled
        // before messages are checked.
        QCoreApplication::processEvents();
        QVERIFY(fx.messages.empty());

        QStringList seen;
        int ticks = 0;
        QTimer poll;
        poll.setInterval(20);
        // UPDFTP blocks in a modal dialog, so this timer only fires inside the dialog's event
        // loop; it waits for the final line starting "Gotovo", copies the lines and presses btnOk
        // to close the dialog.
        connect(&poll, &QTimer::timeout, [&] {
            ++ticks;
            auto *dlg = QApplication::activeModalWidget();
            auto *lw = dlg ? dlg->findChild<QListWidget *>("lstProgres") : nullptr;
            if (!lw || lw->count() == 0 || !lw->item(lw->count() - 1)->text().startsWith("Gotovo"))
                return;
            seen = lines(*lw);
            dlg->findChild<QPushButton *>("btnOk")->click();
        });
        poll.start();
        UPDFTP(nullptr, nullptr, kVersion, true);
        poll.stop();
        // ticks above zero shows the dialog kept processing events while it worked with the bad
        // ver.txt.
        QVERIFY(ticks > 0);
        QVERIFY2(seen.contains("Ne postoji podatak o verziji na serveru."),
                 qPrintable(seen.join('|')));
        if (!hidden.isEmpty())
            QVERIFY2(!seen.join('|').contains(hidden), qPrintable(seen.join('|')));
        QVERIFY(!seen.contains("Dostupna je nova verzija!"));
        QVERIFY(!seen.join('|').contains("Primlje"));
        QVERIFY(fx.messages.empty());
        QCOMPARE(leftovers(fx), QStringList());
    }

    void tricklingServerAtStartUp() {
        OnlineFixture fx;
        TestFtpServer server;
        // The hostile server is told to trickle ver.txt, which here is 11 + 200 = 211 bytes.
        QVERIFY(server.startHostile(fx.serverRoot(), OnlineFixture::kPassword,
                                    {"--trickle", "ver.txt"}));
        fx.configureServer(server.port());
        writeFile(fx.serverDir() + "/ver.txt", "2099.12.31 " + QByteArray(200, 'x'));
        QElapsedTimer t;
        t.start();
        QThread *worker = startUpdateNotice(kVersion);
        QVERIFY(worker);
        // Measured straight after startUpdateNotice returns, so the server's slowness must not
        // delay the caller.
        QVERIFY2(t.elapsed() < 500, QByteArray::number(t.elapsed()));   // the window is not held up
        QVERIFY(worker->wait(9000));
        QVERIFY2(t.elapsed() < 8000, QByteArray::number(t.elapsed()));
        QCoreApplication::processEvents();
        QVERIFY(fx.messages.empty());
        QCOMPARE(leftovers(fx), QStringList());
    }

    // The secret store is asked on the worker only, and not at all without a server.
    void lockedKeyringCostsTheStartNothing() {
        // Counts reads and sleeps 3 s in each; the counter is atomic because the worker thread
        // increments it while the test thread reads it.
        struct SlowStore : FakeSecretStore {
            std::atomic<int> asked{0};
            std::optional<std::string> readSecret(const std::string &key) override {
                ++asked;
                QThread::msleep(3000);   // a keyring waiting to be unlocked
                return FakeSecretStore::readSecret(key);
            }
        };
        OnlineFixture fx;
        SlowStore slow;
        setSecretStore(&slow);
        // With no server configured, startUpdateNotice returns null and the store is never read.
        QVERIFY(!startUpdateNotice(kVersion));   // no server configured
        QCOMPARE(slow.asked.load(), 0);

        fx.configureServer(1);   // a port where nothing listens
        QElapsedTimer t;
        t.start();
        QThread *worker = startUpdateNotice(kVersion);
        QVERIFY(worker);
        QVERIFY2(t.elapsed() < 500, QByteArray::number(t.elapsed()));
        // The 15000 ms wait covers the 3 s store read plus the failed connection to port 1.
        QVERIFY(worker->wait(15000));
        QCOMPARE(slow.asked.load(), 1);
        QCoreApplication::processEvents();
        QVERIFY(fx.messages.empty());
        // slow lives in this function's frame, so the fixture's store is put back before slow is
        // destroyed.
        setSecretStore(&fx.store);
    }

    void tricklingDownloadIsCancelled() {
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.startHostile(fx.serverRoot(), OnlineFixture::kPassword,
                                    {"--trickle", "veldra"}));
        fx.configureServer(server.port());
        fx.publish(kBuild, "2023.01.15");
        QListWidget lw;
        QPushButton check, ok, cancel;
        // the user presses "Cancel" once the download shows its count
        QTimer press;
        press.setInterval(100);
        connect(&press, &QTimer::timeout, [&] {
            // Fires only while CHK_UPDFTP processes events, and presses Cancel once a line
            // contains "Primljeno", that is, once data is arriving.
            if (cancel.isEnabled() && lines(lw).join('|').contains("Primljeno"))
                cancel.click();
        });
        // A press counts only while the download marks the button with veldraDownloading; it is
        // recorded in veldraCancelAsked, the property the test expects the download to act on.
        connect(&cancel, &QPushButton::clicked, [&] {
            if (cancel.property("veldraDownloading").toBool())
                cancel.setProperty("veldraCancelAsked", true);
        });
        press.start();
        QElapsedTimer t;
        t.start();
        CHK_UPDFTP(&lw, kVersion, &check, &ok, &cancel);
        press.stop();
        QVERIFY2(t.elapsed() < 15000, QByteArray::number(t.elapsed()));
        QVERIFY2(lines(lw).contains("Greška pri primanju nove verzije!"),
                 qPrintable(lines(lw).join('|')));
        QVERIFY(fx.messages.empty());
        QCOMPARE(leftovers(fx), QStringList());
        // All three buttons must be enabled again after the cancelled run.
        QVERIFY(check.isEnabled() && ok.isEnabled() && cancel.isEnabled());
    }

    void endlessFiles_data() {
        // Each row names the file the server never finishes sending and the line the run must
        // still show.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("line");
        QTest::newRow("ver.txt") << "ver.txt"
                                 << "Ne postoji podatak o verziji na serveru.";
        QTest::newRow("manifest") << "veldra.manifest"
                                  << "Provera potpisa: Greška!";
        QTest::newRow("executable") << "veldra"
                                    << "Greška pri primanju nove verzije!";
        QTest::newRow("CRC-32 list") << "veldra.sfv"
                                     << "Primljena nova verzija";
    }
    void endlessFiles() {
        QFETCH(QString, file);
        QFETCH(QString, line);
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(
            server.startHostile(fx.serverRoot(), OnlineFixture::kPassword, {"--endless", file}));
        fx.configureServer(server.port());
        fx.publish(kBuild, "2023.01.15");
        QListWidget lw;
        QElapsedTimer t;
        t.start();
        CHK_UPDFTP(&lw, kVersion, nullptr, nullptr, nullptr);
        QVERIFY2(t.elapsed() < 20000, QByteArray::number(t.elapsed()));
        QVERIFY2(lines(lw).contains(line), qPrintable(lines(lw).join('|')));
        // No row may reach a successful signature check.
        QVERIFY(!lines(lw).contains("Provera potpisa: Ok."));
        QCOMPARE(leftovers(fx), QStringList());
    }

    // Links planted where the downloads land: the files they point at stay untouched and the
    // download takes the name itself.
    void plantedLinks() {
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        fx.publish(kBuild, "2023.01.15");
        writeFile(fx.serverDir() + "/uputstvo.pdf", "%PDF-1.4 manual");
        QTemporaryDir outside;
        const QString victim = outside.path() + "/victim";
        writeFile(victim, "precious");
        // All five links point at the same outside file; VER.TXT is left out of the later
        // isSymLink loop and is checked only through victim keeping its content.
        const QStringList planted{fx.updDir() + "/veldra", fx.updDir() + "/veldra.manifest",
                                  fx.updDir() + "/veldra.sfv", fx.progDir() + "/TMP/VER.TXT",
                                  fx.progDir() + "/TMP/uputstvo.pdf"};
        for (const QString &p : planted)
            QVERIFY(QFile::link(victim, p));

        QListWidget lw;
        CHK_UPDFTP(&lw, kVersion, nullptr, nullptr, nullptr);
        QCOMPARE(fx.messages,
                 std::vector<std::string>{
                     "Nova verzija će biti aktivirana pri sledećem startovanju programa."});
        UPUTSTVO((fx.progDir() + "/TMP").toStdString(), "uputstvo.pdf", "veldra");
        QCOMPARE(readFile(victim), QByteArray("precious"));
        // The build replaced the link with a real file holding kBuild, rather than writing through
        // it.
        QCOMPARE(readFile(fx.updDir() + "/veldra"), kBuild);
        QCOMPARE(readFile(fx.progDir() + "/TMP/uputstvo.pdf"), QByteArray("%PDF-1.4 manual"));
        for (const QString &p : {planted[0], planted[1], planted[2], planted[4]})
            QVERIFY2(!QFileInfo(p).isSymLink(), qPrintable(p));
        // The update folder must not be readable by group or others, nor writable by others; the
        // masked bits must all be clear.
        QCOMPARE(QFileInfo(fx.updDir()).permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    // A link planted where the manual lies is no copy of the manual: the fetched manual takes
    // its place, and what the link points to is neither opened nor changed.
    void manualBehindALink_data() {
        QTest::addColumn<QByteArray>("victim");
        QTest::addColumn<bool>("reachable");
        const QByteArray manual = "%PDF-1.4 manual";
        // The manual is 15 bytes, so a check that compares only sizes through the link would take
        // the victim for the manual.
        QTest::newRow("the same size as the manual") << QByteArray(manual.size(), 'v') << true;
        QTest::newRow("another size") << QByteArray("precious") << true;
        QTest::newRow("server out of reach") << QByteArray("precious") << false;
    }
    void manualBehindALink() {
        QFETCH(QByteArray, victim);
        QFETCH(bool, reachable);
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        // Port 1 makes the server unreachable while the link stays in place.
        fx.configureServer(reachable ? server.port() : 1);
        writeFile(fx.serverDir() + "/uputstvo.pdf", "%PDF-1.4 manual");
        QTemporaryDir outside;
        const QString target = outside.path() + "/victim.pdf";
        writeFile(target, victim);
        const QString local = fx.progDir() + "/TMP/uputstvo.pdf";
        QVERIFY(QFile::link(target, local));

        UPUTSTVO((fx.progDir() + "/TMP").toStdString(), "uputstvo.pdf", "veldra");
        QCOMPARE(readFile(target), victim);
        if (reachable) {
            QVERIFY(!QFileInfo(local).isSymLink());
            QCOMPARE(readFile(local), QByteArray("%PDF-1.4 manual"));
            // The fetched manual is opened exactly once, at the real file that now stands where
            // the link was.
            QCOMPARE(fx.opened, std::vector<std::string>{local.toStdString()});
            QVERIFY(fx.messages.empty());
        } else {
            QVERIFY(fx.opened.empty());
            // Two messages appear when the server cannot be reached, and the last is the manual
            // download error.
            QCOMPARE(fx.messages.size(), size_t(2));
            QCOMPARE(fx.messages.back(),
                     std::string("Greška - fajl sa uputstvom ne može da se skine sa interneta!"));
        }
    }

    // TMP that is a link: nothing is written, removed or opened through it.
    void manualFolderThatIsALink() {
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        writeFile(fx.serverDir() + "/uputstvo.pdf", "%PDF-1.4 manual");
        QTemporaryDir outside;
        writeFile(outside.path() + "/uputstvo.pdf", "precious");
        // A hidden file whose name is built from the manual's; it must survive untouched alongside
        // the manual.
        writeFile(outside.path() + "/.uputstvo.pdf.k1ll3d00", "kept");
        const QString tmp = fx.progDir() + "/TMP";
        QVERIFY(QDir(tmp).removeRecursively());
        QVERIFY(QFile::link(outside.path(), tmp));
        UPUTSTVO(tmp.toStdString(), "uputstvo.pdf", "veldra");
        QCOMPARE(readFile(outside.path() + "/uputstvo.pdf"), QByteArray("precious"));
        QCOMPARE(readFile(outside.path() + "/.uputstvo.pdf.k1ll3d00"), QByteArray("kept"));
        // Exactly the two files written above remain, so nothing new was created through the link.
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        QVERIFY(fx.opened.empty());
        // The single message names the TMP path itself.
        QCOMPARE(fx.messages, std::vector<std::string>{"Greška pri primanju fajla!\nFascikla " +
                                                       tmp.toStdString() + " nije ispravna."});
    }

    void hostileListingLines_data() {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QList<qint64>>("sizes");
        // The size is the fifth whitespace-separated field, and only plain non-negative digits
        // that fit are kept; "total 5" has two fields and yields nothing.
        QTest::newRow("plain") << QByteArray("-rw-r--r-- 1 u g 12345 Jan 01 00:00 uputstvo.pdf\r\n")
                               << QList<qint64>{12345};
        QTest::newRow("past 64 bits")
            << QByteArray("-rw-r--r-- 1 u g 99999999999999999999999 Jan 01 a\r\n")
            << QList<qint64>{};
        QTest::newRow("just under the limit, twice")
            << QByteArray("- 1 u g 999999999999999 J 1 a\n- 1 u g 999999999999999 J 1 a\n")
            << QList<qint64>{999999999999999, 999999999999999};
        QTest::newRow("negative") << QByteArray("-rw-r--r-- 1 u g -5 Jan 01 a\r\n")
                                  << QList<qint64>{};
        QTest::newRow("not a number")
            << QByteArray("-rw-r--r-- 1 u g 12x Jan 01 a\r\n") << QList<qint64>{};
        QTest::newRow("too few fields") << QByteArray("total 5\r\n") << QList<qint64>{};
        // Tabs and runs of blanks count as one separator, so "77" is the fifth field.
        QTest::newRow("blank runs and tabs")
            << QByteArray("a\t b  c   d \t 77 e\r\n") << QList<qint64>{77};
    }
    void hostileListingLines() {
        QFETCH(QByteArray, listing);
        QFETCH(QList<qint64>, sizes);
        // listingSizes is static and parses text without a connection.
        std::vector<long long> got = FtpClient::listingSizes(listing.toStdString());
        QCOMPARE(QList<qint64>(got.begin(), got.end()), sizes);
    }

    // The manual against a server whose listing overflows: no crash, the manual is fetched.
    void manualWithHostileListing() {
        OnlineFixture fx;
        QTemporaryDir tmp;
        const QString listing = tmp.path() + "/listing";
        QByteArray text;
        for (int i = 0; i < 2000; ++i)
            text += "-rw-r--r-- 1 u g 999999999999999 Jan 01 00:00 uputstvo.pdf\n";
        text += "-rw-r--r-- 1 u g 18446744073709551617 Jan 01 00:00 uputstvo.pdf\n";
        writeFile(listing, text);
        TestFtpServer server;
        QVERIFY(
            server.startHostile(fx.serverRoot(), OnlineFixture::kPassword, {"--listing", listing}));
        fx.configureServer(server.port());
        writeFile(fx.serverDir() + "/uputstvo.pdf", "%PDF manual");
        // An outdated local copy is placed first so the check proves the manual was fetched and
        // replaced.
        writeFile(fx.progDir() + "/TMP/uputstvo.pdf", "old");
        UPUTSTVO((fx.progDir() + "/TMP").toStdString(), "uputstvo.pdf", "veldra");
        QCOMPARE(readFile(fx.progDir() + "/TMP/uputstvo.pdf"), QByteArray("%PDF manual"));
        QCOMPARE(fx.opened.size(), size_t(1));
    }
};

// QTEST_MAIN creates a QApplication, which the widgets and modal dialogs used here need.
QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
