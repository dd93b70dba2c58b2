// The version check, the update dialog's download and verification, and the start-up
// notice, against a real FTP server on 127.0.0.1.
#include "base/ini.h"
#include "helper_answering.h"
#include "helper_ftpserver.h"
#include "helper_online.h"
#include "online/ftpclient.h"
#include "online/manifest.h"
#include "online/updchk.h"
#include "online/updftp.h"
#include "ui/konfig.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QtTest>

using namespace veldra;

namespace {

// The running program's version in these tests. Each ver.txt row and each published version is
// weighed against it.
const std::string kVersion = "2022.06.08";

// Whether a line of the list is shown whole: its place lies within the list's width and is
// tall enough for its text wrapped to that width.
bool shownWhole(const QListWidget &lw, int row) {
    const QListWidgetItem *item = lw.item(row);
    // The item's rectangle is in viewport coordinates. A left edge below zero, or a right edge
    // past the viewport's width, means the line is cut off sideways.
    const QRect place = lw.visualItemRect(item);
    if (place.left() < 0 || place.left() + place.width() > lw.viewport()->width())
        return false;
    // The width left for text is the item's width less, on each side, the style's horizontal
    // focus-frame margin plus one pixel. If the metric were 2, a 560-pixel place would leave 554
    // pixels.
    const int margin = lw.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &lw) + 1;
    const int width = place.width() - 2 * margin;
    // Laying the text out in a rectangle 2^20 pixels tall gives the height it needs at that width.
    // Word wrap is on, with breaks anywhere when one word is too long.
    const QRect text = QFontMetrics(lw.font()).boundingRect(
        QRect(0, 0, width, 1 << 20), Qt::TextWordWrap | Qt::TextWrapAnywhere, item->text());
    // A line is whole only if its wrapped text fits both the width and the row's height. A row
    // that did not grow for a wrapped line therefore fails.
    return text.width() <= width && text.height() <= place.height();
}

}   // namespace

class TestUpdFtp : public QObject {
    Q_OBJECT

private slots:
    void namesFromTheExecutable_data() {
        QTest::addColumn<QString>("upd");
        // With or without a trailing slash, the update folder must yield the same local paths,
        // without a doubled slash.
        QTest::newRow("update folder without slash") << "UPDFTP";
        QTest::newRow("update folder with slash") << "UPDFTP/";
    }
    void namesFromTheExecutable() {
        QFETCH(QString, upd);
        OnlineFixture fx;
        fx.configureServer(21);
        // The executable's name has a capital letter, yet every name derived from it below comes
        // out in lower case.
        setExeFileNameOverride((fx.progDir() + "/Veldra").toStdString());
        G_CUPDFOLDER((fx.progDir() + "/" + upd).toStdString());
        UpdateNames n = ODREDI_CURL();
        QCOMPARE(n.file, std::string("veldra"));
        QCOMPARE(n.folder, std::string("veldra"));
        QCOMPARE(n.listName, std::string("veldra.sfv"));
        QCOMPARE(QString::fromStdString(n.localExe), fx.progDir() + "/UPDFTP/veldra");
        QCOMPARE(QString::fromStdString(n.localList), fx.progDir() + "/UPDFTP/veldra.sfv");
        // This is the URL the download uses. It holds the configured user part, the server path,
        // the folder and the file name, and nothing else.
        QCOMPARE(n.url, std::string("ftp://user/public_html/update/veldra/veldra"));
        // A folder argument replaces only the folder part of the names.
        QCOMPARE(ODREDI_CURL("drugi").folder, std::string("drugi"));
        // Once the update folder setting is cleared, the local paths fall back to UPDFTP under the
        // program folder.
        G_CUPDFOLDER(std::string());
        QCOMPARE(QString::fromStdString(ODREDI_CURL().localExe), fx.progDir() + "/UPDFTP/veldra");
    }

    void crcText() {
        OnlineFixture fx;
        const QString p = fx.progDir() + "/crc.bin";
        writeFile(p, "123456789");
        // CBF43926 is the usual CRC-32 check value for the text 123456789. This fixes both the
        // algorithm and the eight-digit upper-case hex form.
        QCOMPARE(crc32Text(p.toStdString()), std::string("CBF43926"));
        // leading zero digits are written
        writeFile(p, QByteArray("\x9d\x0a\xd9\x6d", 4));
        QCOMPARE(QString::fromStdString(crc32Text(p.toStdString())),
                 crcHex(QByteArray("\x9d\x0a\xd9\x6d", 4)));
        // A file that does not exist gives eight zeros rather than an empty text.
        QCOMPARE(crc32Text((fx.progDir() + "/nema").toStdString()), std::string("00000000"));
    }

    void versionCheck_data() {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QByteArray>("ver");
        QTest::addColumn<QString>("announced");   // empty: nothing announced
        QTest::addColumn<QString>("verdict");
        const QString none = "Ne postoji podatak o verziji na serveru.";
        // Equal and older versions announce nothing; only a later version is announced. The
        // announced column is also exactly what content must receive.
        QTest::newRow("equal") << true << QByteArray("2022.06.08") << ""
                               << "Nova verzija nije dostupna.";
        QTest::newRow("older") << true << QByteArray("2021.12.31") << ""
                               << "Nova verzija nije dostupna.";
        QTest::newRow("newer") << true << QByteArray("2022.06.09") << "2022.06.09"
                               << "Dostupna je nova verzija!";
        // A seven-character value is read as a version, since the verdict is "not available"
        // rather than "no data". It is simply not newer.
        QTest::newRow("seven characters") << true << QByteArray("2022.06") << ""
                                          << "Nova verzija nije dostupna.";
        // Text after a blank is ignored, so this row is the current version and announces nothing.
        QTest::newRow("same followed by text") << true << QByteArray("2022.06.08 beta") << ""
                                               << "Nova verzija nije dostupna.";
        // only the first word is the version, whatever follows it
        QTest::newRow("newer with a second line")
            << true << QByteArray("2023.01.15\r\nIspravke") << "2023.01.15"
            << "Dostupna je nova verzija!";
        QTest::newRow("newer, line feed") << true << QByteArray("2023.01.15\n") << "2023.01.15"
                                          << "Dostupna je nova verzija!";
        // A UTF-8 byte-order mark, leading blanks and tabs, and trailing blanks and line breaks
        // all fall away before the version is read.
        QTest::newRow("newer, byte-order mark, blanks and CR LF")
            << true << QByteArray("\xEF\xBB\xBF \t2023.01.15 \r\n\r\n") << "2023.01.15"
            << "Dostupna je nova verzija!";
        // Twenty characters is accepted, while the next row, one character longer, gets the
        // no-data verdict.
        QTest::newRow("20 characters")
            << true << QByteArray("2031.01.15.000000001") << "2031.01.15.000000001"
            << "Dostupna je nova verzija!";
        // no version in the program's form: nothing announced
        QTest::newRow("21 characters") << true << QByteArray("2031.01.15.0000000001") << "" << none;
        // Each row from here to the end gets the no-data verdict. These cover letters only, a
        // suffix after a hyphen, a leading letter or dot, binary bytes, a single NUL, empty or
        // line-break-only text, and escape sequences.
        QTest::newRow("64 letters") << true << QByteArray(64, 'Z') << "" << none;
        QTest::newRow("a word after the date")
            << true << QByteArray("2031.01.15-HITNO") << "" << none;
        QTest::newRow("a letter before it") << true << QByteArray("v2031") << "" << none;
        QTest::newRow("a dot first") << true << QByteArray(".2031") << "" << none;
        QTest::newRow("binary bytes") << true << QByteArray("\xff\x00zz", 4) << "" << none;
        QTest::newRow("65 characters") << true << QByteArray(65, 'Z') << "" << none;
        QTest::newRow("one NUL") << true << QByteArray(1, '\0') << "" << none;
        QTest::newRow("empty") << true << QByteArray() << "" << none;
        QTest::newRow("only line breaks") << true << QByteArray("\r\n\n") << "" << none;
        // The length 14 keeps the ESC byte and the bytes after it. A valid date followed by
        // control characters is refused as a whole; its date is not taken.
        QTest::newRow("control characters")
            << true << QByteArray("2099.01.01\x1b[2J", 14) << "" << none;
        // No ver.txt is written to the server in this row.
        QTest::newRow("missing") << false << QByteArray() << "" << none;
    }
    void versionCheck() {
        QFETCH(bool, onServer);
        QFETCH(QByteArray, ver);
        QFETCH(QString, announced);
        QFETCH(QString, verdict);
        OnlineFixture fx;
        TestFtpServer server;
        // The second argument false gives a server that answers. The silent servers below pass
        // true and never reply.
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        if (onServer)
            writeFile(fx.serverDir() + "/ver.txt", ver);

        FtpClient client;
        POSTAVI_PARAMETRE(client);
        QListWidget list;
        std::string content;
        // The result is true only for rows that announce a version. content receives the announced
        // version alone, never a second line or trailing text.
        QCOMPARE(IMA_NOVA_VERZIJA(client, kVersion, ODREDI_CURL(), &list, &content),
                 !announced.isEmpty());
        QStringList expected{"Konektujem se na server 127.0.0.1",
                             "Status konekcije: 200 Type set to: Binary."};
        // a refused transfer still reports success: the missing local copy tells
        expected << "Proveravam dostupnost nove verzije..."
                 << (onServer ? "Odgovor servera: 226 Transfer complete."
                              : "Odgovor servera: 550 /veldra/ver.txt is not retrievable.")
                 << verdict;
        // Every run, successful or not, ends with the reply to the closing of the session.
        expected << "Gotovo: 221 Goodbye.";
        QCOMPARE(lines(list), expected);
        QCOMPARE(QString::fromStdString(content), announced);
        // No local TMP/VER.TXT may be left behind after the check, on any row.
        QVERIFY(!QFile::exists(fx.progDir() + "/TMP/VER.TXT"));
    }

    void refusedLoginLines() {
        OnlineFixture fx;
        TestFtpServer server;
        // This server expects a different password from the fixture's, so the login is refused.
        QVERIFY(server.start(fx.serverRoot(), false, "user", "drugaLozinka"));
        fx.configureServer(server.port());
        FtpClient client;
        POSTAVI_PARAMETRE(client);
        QListWidget list;
        // Only three lines are expected. The session never opens, so no version lines appear and
        // no closing reply either.
        QVERIFY(!IMA_NOVA_VERZIJA(client, kVersion, ODREDI_CURL(), &list));
        QCOMPARE(
            lines(list),
            (QStringList{"Konektujem se na server 127.0.0.1",
                         "Nije moguće otvoriti URI ftp://user/public_html/update/veldra/veldra",
                         "530 Authentication failed."}));
    }

    void startupNotice() {
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        // the second line is anybody's on a clear-text path: it reaches no box
        writeFile(fx.serverDir() + "/ver.txt",
                  "2023.01.15\r\nVAZNO: unesite svoj PIB i lozinku na www.primer.rs\r\n");
        // INFO_UPDFTP returns false even when it announces a newer version. The notice goes out as
        // one message.
        QVERIFY(!INFO_UPDFTP(kVersion));
        QCOMPARE(fx.messages.size(), size_t(1));
        // The message holds only the two versions. Nothing of ver.txt's second line reaches it.
        QCOMPARE(fx.messages[0],
                 std::string("Dostupna je nova verzija programa!\nTrenutna verzija: 2022.06.08\n"
                             "Nova verzija: 2023.01.15"));
        fx.messages.clear();
        // With an equal version on the server, nothing is shown at all.
        writeFile(fx.serverDir() + "/ver.txt", "2022.06.08");
        QVERIFY(!INFO_UPDFTP(kVersion));
        QVERIFY(fx.messages.empty());
    }

    void startupNoticeSilentOnDeadServers_data() {
        QTest::addColumn<bool>("silent");
        // "Nothing listens" uses port 1, and "accepts, never answers" uses a server started
        // silent.
        QTest::newRow("nothing listens") << false;
        QTest::newRow("accepts, never answers") << true;
    }
    void startupNoticeSilentOnDeadServers() {
        QFETCH(bool, silent);
        OnlineFixture fx;
        TestFtpServer server;
        if (silent) {
            QVERIFY(server.start(fx.serverRoot(), true));
            fx.configureServer(server.port());
        } else {
            fx.configureServer(1);
        }
        QElapsedTimer t;
        t.start();
        QVERIFY(!INFO_UPDFTP(kVersion));
        // Against either kind of dead server the notice must give up within 3.5 seconds and show
        // nothing.
        QVERIFY2(t.elapsed() < 3500, QByteArray::number(t.elapsed()));
        QVERIFY(fx.messages.empty());
    }

    void download_data() {
        QTest::addColumn<QByteArray>("list");   // "@" stands for the right CRC-32; "-" no list
        QTest::addColumn<int>("signing");       // 0 signed, 1 wrong key, 2 unsigned
        QTest::addColumn<bool>("withExe");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("crcLine");   // empty: no CRC line
        // Across the rows, only a line that is exactly the name, one blank and upper-case hex
        // passes. It may end in CR LF or at the end of the text. A LF-only list fails.
        QTest::newRow("right") << QByteArray("veldra @\r\n") << 0 << true << true
                               << "Provera CRC32: Ok.";
        QTest::newRow("right among others") << QByteArray("; x\r\nupdate 00000000\r\nveldra @") << 0
                                            << true << true << "Provera CRC32: Ok.";
        QTest::newRow("lower case")
            << QByteArray("lower") << 0 << true << false << "Provera CRC32: Greška!";
        QTest::newRow("two blanks")
            << QByteArray("veldra  @\r\n") << 0 << true << false << "Provera CRC32: Greška!";
        QTest::newRow("trailing blank")
            << QByteArray("veldra @ \r\n") << 0 << true << false << "Provera CRC32: Greška!";
        QTest::newRow("LF-only lines") << QByteArray("veldra @\nupdate 00000000\n") << 0 << true
                                       << false << "Provera CRC32: Greška!";
        // A veldra.sig line ahead of the right one makes the check fail, even though the right
        // line follows.
        QTest::newRow("longer name first") << QByteArray("veldra.sig 00000000\r\nveldra @\r\n") << 0
                                           << true << false << "Provera CRC32: Greška!";
        // With no veldra line, or with no list at all, there is no CRC line, only the failure
        // message.
        QTest::newRow("no entry") << QByteArray("update 00000000\r\n") << 0 << true << false << "";
        QTest::newRow("list missing") << QByteArray("-") << 0 << true << false << "";
        // With the executable gone from the server, the CRC check still runs and fails.
        QTest::newRow("server without the executable")
            << QByteArray("veldra @\r\n") << 0 << false << false << "Provera CRC32: Greška!";
        // the manifest comes first: a bad one stops before the executable is fetched
        QTest::newRow("wrongly signed") << QByteArray("veldra @\r\n") << 1 << true << false << "";
        QTest::newRow("unsigned") << QByteArray("veldra @\r\n") << 2 << true << false << "";
    }
    void download() {
        QFETCH(QByteArray, list);
        QFETCH(int, signing);
        QFETCH(bool, withExe);
        QFETCH(bool, accepted);
        QFETCH(QString, crcLine);
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        const QByteArray exe = QByteArray("#!/bin/sh\necho new\n") + QByteArray(10000, '\x7f');
        // The last argument signs the manifest only in row kind 0. Kind 1 then overwrites the
        // manifest with one signed by a separate TestKey.
        fx.publish(exe, "2023.01.15", false, signing == 0);
        if (signing == 1)
            writeFile(fx.serverDir() + "/veldra.manifest", TestKey().manifest(exe, "2023.01.15"));
        if (!withExe)
            QFile::remove(fx.serverDir() + "/veldra");
        // crcHex gives the reference value, which replaces each @ below. The "lower" row builds
        // its own list with that value in lower case.
        QByteArray crc = crcHex(exe).toLatin1();
        if (list == "lower")
            list = "veldra " + crc.toLower() + "\r\n";
        if (list != "-")
            writeFile(fx.serverDir() + "/veldra.sfv", list.replace("@", crc));

        QListWidget lw;
        QPushButton check, ok, cancel;
        // The buttons are handed in so the test can check that all three are enabled again once
        // the run ends.
        CHK_UPDFTP(&lw, kVersion, &check, &ok, &cancel);
        QVERIFY(check.isEnabled() && ok.isEnabled() && cancel.isEnabled());
        const QStringList got = lines(lw);
        QVERIFY2(got.contains("Dostupna je nova verzija!"), qPrintable(got.join('|')));
        // The received line appears only when the manifest passed, because the manifest is checked
        // before the executable is fetched.
        QCOMPARE(got.contains("Primljena nova verzija"), signing == 0);
        QCOMPARE(got.contains("Provera potpisa: Greška!"), signing != 0);
        QCOMPARE(got.contains("Provera CRC32: Ok.") || got.contains("Provera CRC32: Greška!"),
                 !crcLine.isEmpty());
        if (!crcLine.isEmpty())
            QVERIFY2(got.contains(crcLine), qPrintable(got.join('|')));
        // Exactly one message appears either way. Success leaves the executable in the update
        // folder. Failure shows the retry message, and neither the executable nor its manifest is
        // left there.
        QCOMPARE(fx.messages.size(), size_t(1));
        if (accepted) {
            QCOMPARE(
                fx.messages[0],
                std::string("Nova verzija će biti aktivirana pri sledećem startovanju programa."));
            QCOMPARE(readFile(fx.updDir() + "/veldra"), exe);
        } else {
            QCOMPARE(fx.messages[0],
                     std::string("Nije ispravno preuzeta nova verzija!\nPonovite..."));
            QVERIFY(!QFile::exists(fx.updDir() + "/veldra"));
            QVERIFY(!QFile::exists(fx.updDir() + "/veldra.manifest"));
        }
    }

    // The progress line is left at the count of the download's end, not of its last redraw.
    void progressLineEndsAtTheWholeFile_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("a few KB") << 3000;
        // That is 6 291 456 + 777 bytes. Integer division shows it as 6144 KB of 6144 KB, so the
        // stray bytes must not leave the line one count short.
        QTest::newRow("several MB") << 6 * 1024 * 1024 + 777;
    }
    void progressLineEndsAtTheWholeFile() {
        QFETCH(int, size);
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        const QByteArray exe = QByteArray("#!/bin/sh\n").leftJustified(size, 'x');
        fx.publish(exe, "2023.01.15");
        QListWidget lw;
        CHK_UPDFTP(&lw, kVersion, nullptr, nullptr, nullptr);
        const QStringList got = lines(lw);
        QVERIFY2(got.contains("Primljena nova verzija"), qPrintable(got.join('|')));
        // The count is in whole KB by integer division, so 3000 bytes reads 2 KB.
        const QString kb = QString::number(size / 1024);
        // Exactly one progress line may remain, reading the full size twice. Redraws must replace
        // that line rather than pile up.
        const QStringList progress = got.filter(QRegularExpression("^Primljeno "));
        QCOMPARE(progress, QStringList{"Primljeno " + kb + " KB od " + kb + " KB"});
    }

    void halfSentExecutable_data() {
        QTest::addColumn<QString>("how");
        // The server's extra argument cuts the executable's transfer short. In one row it reports
        // success, and in the other it aborts.
        QTest::newRow("server claims it complete") << "short";
        QTest::newRow("server aborts the transfer") << "abort";
    }
    void halfSentExecutable() {
        QFETCH(QString, how);
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword,
                             "veldra:20000:" + how));
        fx.configureServer(server.port());
        fx.publish(QByteArray(100000, 'e'), "2023.01.15");
        QListWidget lw;
        CHK_UPDFTP(&lw, kVersion, nullptr, nullptr, nullptr);
        const QStringList got = lines(lw);
        // the size announced before the transfer gives a short one away as well
        QVERIFY(!QFile::exists(fx.updDir() + "/veldra"));
        QVERIFY2(got.contains("Greška pri primanju nove verzije!"), qPrintable(got.join('|')));
        // A failed transfer is reported in the list only, with no message box.
        QVERIFY(fx.messages.empty());
    }

    void staleLocalCopiesDoNotCount() {
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        // left behind by earlier runs: a version file, a verified download and its list
        const QByteArray old = "verified earlier";
        writeFile(fx.progDir() + "/TMP/VER.TXT", "2099.01.01");
        writeFile(fx.updDir() + "/veldra", old);
        writeFile(fx.updDir() + "/veldra.manifest", fx.key.manifest(old, "2023.01.15"));
        writeFile(fx.updDir() + "/veldra.sfv", ("veldra " + crcHex(old) + "\r\n").toLatin1());
        FtpClient client;
        POSTAVI_PARAMETRE(client);
        QListWidget lw;
        // The stale TMP/VER.TXT is not taken as the server's answer. With no ver.txt on the
        // server, the check reports no data.
        QVERIFY(!IMA_NOVA_VERZIJA(client, kVersion, ODREDI_CURL(), &lw));
        QVERIFY(lines(lw).contains("Ne postoji podatak o verziji na serveru."));

        // the server publishes a version but neither the executable nor its list
        writeFile(fx.serverDir() + "/ver.txt", "2023.01.15");
        // The stale verified download and its list in the update folder must not pass as a fresh
        // one. The test expects them deleted and the retry message shown.
        CHK_UPDFTP(&lw, kVersion, nullptr, nullptr, nullptr);
        QVERIFY(!lines(lw).contains("Provera CRC32: Ok."));
        QCOMPARE(fx.messages,
                 std::vector<std::string>{"Nije ispravno preuzeta nova verzija!\nPonovite..."});
        QVERIFY(!QFile::exists(fx.updDir() + "/veldra"));
    }

    void notNewerDownloadsNothing() {
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        // The server offers only the current version, so nothing is fetched and the list ends with
        // the closing reply.
        fx.publish("exe", "2022.06.08");
        QListWidget lw;
        CHK_UPDFTP(&lw, kVersion, nullptr, nullptr, nullptr);
        QVERIFY(!QFile::exists(fx.updDir() + "/veldra"));
        QVERIFY(fx.messages.empty());
        QCOMPARE(lw.item(lw.count() - 1)->text(), QString("Gotovo: 221 Goodbye."));
    }

    void silentServerEveryCallReturns() {
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), true));
        fx.configureServer(server.port());
        QListWidget lw;
        QElapsedTimer t;
        t.start();
        CHK_UPDFTP(&lw, kVersion, nullptr, nullptr, nullptr);
        // Against a server that never answers, the whole run must finish in under 3.5 seconds.
        QVERIFY2(t.elapsed() < 3500, QByteArray::number(t.elapsed()));
        // Only the connect line and the URI failure appear. The URI carries the user part but no
        // password.
        QCOMPARE(
            lines(lw),
            (QStringList{"Konektujem se na server 127.0.0.1",
                         "Nije moguće otvoriti URI ftp://user/public_html/update/veldra/veldra"}));
        QVERIFY(fx.messages.empty());
    }

    void dialog() {
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        const QByteArray exe = "new build";
        fx.publish(exe, "2023.01.15");

        QWidget owner;
        owner.setWindowIcon(QIcon(QPixmap(16, 16)));
        // This is the main window's font handed to the dialog. The poll below requires the list to
        // use its 13-point size.
        QFont font("Liberation Sans", 13);
        QStringList seen;
        QString title, label;
        QSize size;
        // UPDFTP shows a modal dialog and returns only once it is closed. A timer firing every 20
        // ms inside that dialog's event loop inspects it and closes it.
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&] {
            auto *dlg = QApplication::activeModalWidget();
            // Only the dialog named dlgVerzija counts; any other modal widget is skipped.
            if (!dlg || dlg->objectName() != "dlgVerzija")
                return;
            auto *lw = dlg->findChild<QListWidget *>("lstProgres");
            // The poll waits until the list's last line starts with "Provera". Those check lines
            // come only after the download, so the list is complete.
            if (!lw || !lw->isVisible() || lw->count() == 0 ||
                !lw->item(lw->count() - 1)->text().startsWith("Provera"))
                return;
            seen = lines(*lw);
            title = dlg->windowTitle();
            label = dlg->findChild<QLabel *>("lblVerzija")->text();
            size = dlg->size();
            QCOMPARE(lw->font().pointSize(), 13);
            // Clicking OK closes the dialog, which lets UPDFTP return and the poll stop.
            dlg->findChild<QPushButton *>("btnOk")->click();
        });
        poll.start();
        UPDFTP(&owner, &font, kVersion, true);
        poll.stop();
        QCOMPARE(title, QString("Verzija i update"));
        QCOMPARE(label, QString("Trenutna verzija: 2022.06.08"));
        // The dialog opens at 600 by 400.
        QCOMPARE(size, QSize(600, 400));
        QVERIFY2(seen.contains("Primljena nova verzija"), qPrintable(seen.join('|')));
        QCOMPARE(readFile(fx.updDir() + "/veldra"), exe);
        QCOMPARE(fx.messages,
                 std::vector<std::string>{
                     "Nova verzija će biti aktivirana pri sledećem startovanju programa."});
    }

    // A build without the publisher's key, against a server offering a newer signed release:
    // the start announces nothing and "Verzija i UPDATE" fetches nothing and says why.
    void keylessBuildNeverUpdates() {
        OnlineFixture fx;
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        fx.configureServer(server.port());
        fx.publish("signed new build", "2023.01.15");
        online::setPublisherPublicKey(std::string());   // as built without a publisher key

        // Every start-up path refuses: there is no hand-over, no start notice and no INFO_UPDFTP
        // announcement.
        QVERIFY(!PROVERI_NOVU_VERZIJU(fx.updDir().toStdString()));
        QVERIFY(!startUpdateNotice(kVersion));
        QVERIFY(!INFO_UPDFTP(kVersion));
        // Pending events are processed so that anything these calls queued is handled before the
        // dialog opens.
        QCoreApplication::processEvents();

        QStringList seen;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&] {
            auto *dlg = QApplication::activeModalWidget();
            // Only a single explanatory line is expected here, so the list is taken as soon as it
            // holds any line.
            auto *lw = dlg ? dlg->findChild<QListWidget *>("lstProgres") : nullptr;
            if (!lw || lw->count() == 0)
                return;
            seen = lines(*lw);
            dlg->findChild<QPushButton *>("btnOk")->click();
        });
        poll.start();
        UPDFTP(nullptr, nullptr, kVersion, true);
        poll.stop();
        QCOMPARE(seen, QStringList{"Ova verzija programa nema ključ izdavača i ne može sama da se "
                                   "ažurira."});
        QVERIFY(fx.messages.empty());
        // Nothing was fetched, so the update folder stays empty, hidden and system entries
        // included.
        QCOMPARE(
            QDir(fx.updDir())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());
    }

    // Every line of the dialog's list is read whole in the main window's font at the dialog's
    // own size: a long one wraps, a long address as well.
    void everyListLineIsWhole_data() {
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<QString>("last");
        QTest::newRow("a build without the publisher's key")
            << false << "Ova verzija programa nema ključ izdavača i ne može sama da se ažurira.";
        // An unreachable server gives a long URI line that must wrap to be read whole.
        QTest::newRow("a server out of reach")
            << true
            << "Nije moguće otvoriti URI ftp://knjigovodstvo.preduzetnik.beograd/public_html/"
               "update/veldra/veldra";
    }
    void everyListLineIsWhole() {
        QFETCH(bool, keyed);
        QFETCH(QString, last);
        OnlineFixture fx;
        // Port 1, so the connection fails.
        fx.configureServer(1);
        // A long User value makes the URI in the failure line long.
        WRITEPRIVATEPROFILESTRING("Update", "User", "knjigovodstvo.preduzetnik.beograd",
                                  FN_INI("aplik.ini"));
        if (!keyed)
            online::setPublisherPublicKey(std::string());
        QFont font;
        font.setPointSize(12);   // the main window's font, handed to the dialog
        QStringList cut;
        QSize size;
        // runUpdateDialog waits until the list's last line equals the expected one. It then hands
        // the dialog to the second lambda, which measures it.
        const QStringList seen = runUpdateDialog(
            &font, kVersion, [&](const QStringList &l) { return l.last() == last; },
            [&](QDialog *dlg) {
                size = dlg->size();
                const auto *lw = dlg->findChild<QListWidget *>("lstProgres");
                // Every line is checked, and the ones that are cut off are collected so the
                // failure names them.
                for (int i = 0; i < lw->count(); ++i)
                    if (!shownWhole(*lw, i))
                        cut << lw->item(i)->text();
                // under a real screen, the dialog as the user sees it
                if (const QByteArray shots = qgetenv("VELDRA_SHOT_DIR"); !shots.isEmpty())
                    dlg->screen()
                        ->grabWindow(dlg->winId())
                        .save(QString::fromLocal8Bit(shots) + "/" + QTest::currentDataTag() +
                              ".png");
            });
        QCOMPARE(seen.last(), last);
        QCOMPARE(size, QSize(600, 400));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('|')));
    }

    void passwordReachesNoMessageLineOrFile() {
        QStringList logged;
        // qInstallMessageHandler takes a plain function pointer, so the lambda cannot capture
        // anything. A static pointer carries logged to it instead.
        static QStringList *sink;
        sink = &logged;
        // Every Qt log message during both runs is collected. old restores the previous handler
        // afterwards.
        auto old = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &m) { *sink << m; });
        OnlineFixture fx;
        TestFtpServer good, refusing;
        QVERIFY(good.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        // Two servers are used, one that accepts the fixture's password and one that refuses it,
        // so both outcomes are searched.
        QVERIFY(refusing.start(fx.serverRoot(), false, "user", "other"));
        // The fourth argument is false, as in the unsigned download row, so the download path ends
        // in its failure message.
        fx.publish("exe", "2023.01.15", true, false);
        QStringList all;
        // Against each server, both the dialog's check and the start-up notice are run.
        for (int port : {good.port(), refusing.port()}) {
            fx.configureServer(port);
            QListWidget lw;
            CHK_UPDFTP(&lw, kVersion, nullptr, nullptr, nullptr);
            INFO_UPDFTP(kVersion);
            all << lines(lw);
        }
        qInstallMessageHandler(old);
        for (const auto &m : fx.messages)
            all << QString::fromStdString(m);
        all << logged;
        // List lines, message boxes and log messages, joined together, must not contain the
        // password.
        QVERIFY(!all.join('\n').contains(OnlineFixture::kPassword));
        // Every file left under the program folder, hidden files and subfolders included, is read
        // and must not hold the password either.
        QDirIterator it(fx.progDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QString p = it.next();
            ++files;
            QVERIFY2(!readFile(p).contains(OnlineFixture::kPassword), qPrintable(p));
        }
        // At least one file must have been searched, so the loop above cannot pass on an empty
        // folder.
        QVERIFY(files > 0);
    }
};

QTEST_MAIN(TestUpdFtp)
#include "tst_updftp.moc"
