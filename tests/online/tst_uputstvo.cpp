// The manual: fetched when missing or of another size, opened from the local copy.
#include "helper_answering.h"
#include "helper_ftpserver.h"
#include "helper_online.h"
#include "online/uputstvo.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QtTest>

using namespace veldra;

class TestUputstvo : public QObject {
    Q_OBJECT

private slots:
    // Each row seeds TMP and the server with the given bytes, or with nothing for "-". It then
    // states what TMP holds afterwards, which messages appear in order, and whether the local copy
    // is opened. Size alone decides a fetch: "AAAA" and "BBBB" are both four bytes, so the first
    // row keeps "AAAA" and opens it.
    void manual_data() {
        QTest::addColumn<QByteArray>("local");    // "-": no local copy
        QTest::addColumn<QByteArray>("server");   // "-": no manual on the server
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QByteArray>("after");   // local copy afterwards ("-": none)
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("opens");
        const QString uri =
            "Nije moguće otvoriti URI ftp://user/public_html/update/veldra/uputstvo.pdf";
        const QString last = "Greška - fajl sa uputstvom ne može da se skine sa interneta!";
        QTest::newRow("same size: no download") << QByteArray("AAAA") << QByteArray("BBBB") << true
                                                << QByteArray("AAAA") << QStringList() << true;
        // "AAAA" is four bytes and "%PDF-new" is eight, so the sizes differ and the server's copy
        // replaces the local one before it is opened.
        QTest::newRow("other size: fetched") << QByteArray("AAAA") << QByteArray("%PDF-new") << true
                                             << QByteArray("%PDF-new") << QStringList() << true;
        QTest::newRow("no local copy: fetched") << QByteArray("-") << QByteArray("%PDF-new") << true
                                                << QByteArray("%PDF-new") << QStringList() << true;
        // With no connection and no local copy, two messages show in this order: the URI message,
        // then the download message. Nothing is opened.
        QTest::newRow("no local copy, no connection")
            << QByteArray("-") << QByteArray("%PDF") << false << QByteArray("-")
            << QStringList{uri, last} << false;
        // A local copy that is already there is still opened after the URI message, and the
        // download message does not follow.
        QTest::newRow("local copy, no connection")
            << QByteArray("AAAA") << QByteArray("%PDF") << false << QByteArray("AAAA")
            << QStringList{uri} << true;
        // A server lacking the file gives no message at all; the older local copy stays as it was
        // and is opened.
        QTest::newRow("server without the manual") << QByteArray("AAAA") << QByteArray("-") << true
                                                   << QByteArray("AAAA") << QStringList() << true;
        // Here the connection works, so only the download message shows, with no URI message
        // before it, and nothing is opened.
        QTest::newRow("neither has it") << QByteArray("-") << QByteArray("-") << true
                                        << QByteArray("-") << QStringList{last} << false;
    }
    // Every row gets its own fixture and FTP server, runs the manual routine once and then checks
    // three things: the messages, the file left in TMP and what was handed to the opener.
    void manual() {
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, server);
        QFETCH(bool, reachable);
        QFETCH(QByteArray, after);
        QFETCH(QStringList, messages);
        QFETCH(bool, opens);
        OnlineFixture fx;
        TestFtpServer srv;
        QVERIFY(srv.start(fx.serverRoot(), false, "user", OnlineFixture::kPassword));
        // For the rows without a connection, the program is pointed at port 1 instead of the
        // running server. The server's file still exists, but the fetch cannot reach it.
        fx.configureServer(reachable ? srv.port() : 1);
        const QString tmp = fx.progDir() + "/TMP";
        const QString copy = tmp + "/uputstvo.pdf";
        // "-" leaves the file unwritten, which is not the same as an empty file.
        if (local != "-")
            writeFile(copy, local);
        if (server != "-")
            writeFile(fx.serverDir() + "/uputstvo.pdf", server);

        // All checks below run right after this call, so they rely on the fetch, the messages and
        // the open having happened before it returns.
        UPUTSTVO(tmp.toStdString(), "uputstvo.pdf", "veldra");

        QStringList got;
        // The fixture collects std::string messages; converting them lets QCOMPARE print both
        // lists readably on a mismatch.
        for (const auto &m : fx.messages)
            got << QString::fromStdString(m);
        QCOMPARE(got, messages);
        QCOMPARE(QFile::exists(copy), after != "-");
        if (after != "-")
            QCOMPARE(readFile(copy), after);
        // The opener must have received exactly one path, the local copy in TMP, or nothing at
        // all.
        QCOMPARE(fx.opened,
                 opens ? std::vector<std::string>{copy.toStdString()} : std::vector<std::string>{});
    }

    // A slow server: the fetch shows its count in a box with "Prekid", the window answers all
    // along, "Prekid" ends the fetch at once, and TMP keeps nothing but a finished manual,
    // not even what a fetch killed midway left there.
    void slowServer_data() {
        // Each row gives the hostile server's options for feeding uputstvo.pdf, the file size and
        // whether the user presses Prekid. At 1 KB/s, 6 KiB finishes in about six seconds. 60 KiB
        // would take about a minute, so a press after 1.5 s cuts it short.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("prekid");
        QTest::newRow("3 bytes a second, Prekid")
            << QStringList{"--trickle", "uputstvo.pdf"} << 2000 << true;
        QTest::newRow("1 KB/s, to the end")
            << QStringList{"--throttle", "uputstvo.pdf:1024"} << 6 * 1024 << false;
        QTest::newRow("1 KB/s, Prekid")
            << QStringList{"--throttle", "uputstvo.pdf:1024"} << 60 * 1024 << true;
    }
    // A timer stands in for the user watching the window; it runs while the routine fetches.
    // Afterwards the test checks four things: how long the event loop went quiet, how quickly
    // Prekid took effect, what TMP holds and what was opened.
    void slowServer() {
        QFETCH(QStringList, options);
        QFETCH(int, size);
        QFETCH(bool, prekid);
        OnlineFixture fx;
        TestFtpServer srv;
        QVERIFY(srv.startHostile(fx.serverRoot(), OnlineFixture::kPassword, options));
        fx.configureServer(srv.port());
        // The 9-byte header plus size - 9 filler bytes make the file exactly `size` bytes long.
        // For example, 2000 gives 9 + 1991.
        const QByteArray manual = "%PDF-1.4\n" + QByteArray(size - 9, 'm');
        writeFile(fx.serverDir() + "/uputstvo.pdf", manual);
        const QString tmp = fx.progDir() + "/TMP";
        // A hidden leftover is planted before the call. The listing at the end must not show it in
        // any row, finished or stopped.
        writeFile(tmp + "/.uputstvo.pdf.k1ll3d00", "what a killed fetch left");

        // The user presses "Prekid" a while after the count shows.
        QElapsedTimer countShown, sincePress;
        // The timer's slot only runs when the routine lets events through, so missed ticks are
        // what a frozen window would look like.
        QTimer user;
        user.setInterval(50);
        connect(&user, &QTimer::timeout, [&] {
            // countShown starts at the first tick on which the progress box shows the count's
            // prefix, and never restarts after that.
            if (!countShown.isValid() && progressBoxText().startsWith("Primljeno"))
                countShown.start();
            // Prekid is clicked once, on the first tick more than 1500 ms after the count
            // appeared; once sincePress is valid, no further clicks happen.
            if (prekid && countShown.isValid() && countShown.elapsed() > 1500 &&
                !sincePress.isValid())
                if (QPushButton *b = visibleButton("Prekid")) {
                    sincePress.start();
                    b->click();
                }
        });
        user.start();
        // gaps records the longest stretch between event-loop turns for the duration of the
        // routine call.
        EventGaps gaps;
        UPUTSTVO(tmp.toStdString(), "uputstvo.pdf", "veldra");
        // Both readings are taken before the timer stops, so they cover only the call. The value
        // -1 means Prekid was never pressed.
        const qint64 afterPress = sincePress.isValid() ? sincePress.elapsed() : -1;
        const qint64 longestGap = gaps.longestMs();
        user.stop();
        qInfo("longest stretch without events %lld ms, from Prekid to the end %lld ms", longestGap,
              afterPress);

        QVERIFY(countShown.isValid());
        // A gap of one second or more means the window stopped answering during the fetch.
        QVERIFY2(longestGap < 1000, qPrintable(QString("%1 ms without events").arg(longestGap)));
        QVERIFY(!visibleButton("Prekid"));
        // Hidden and system entries are listed too, so a partial download or the planted leftover
        // would show up here.
        const QStringList left = QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::System | QDir::NoDotAndDotDot);
        // A stopped fetch is not an error, so no message is expected in either branch.
        QVERIFY(fx.messages.empty());
        if (prekid) {
            QVERIFY(afterPress >= 0);
            // After the click, the routine must return within one second, leave TMP empty and open
            // nothing.
            QVERIFY2(afterPress < 1000, qPrintable(QString("%1 ms after Prekid").arg(afterPress)));
            QCOMPARE(left, QStringList());
            QVERIFY(fx.opened.empty());
        } else {
            // A finished fetch leaves only the manual, byte for byte, and hands that one path to
            // the opener.
            QCOMPARE(left, QStringList{"uputstvo.pdf"});
            QCOMPARE(readFile(tmp + "/uputstvo.pdf"), manual);
            QCOMPARE(fx.opened, std::vector<std::string>{(tmp + "/uputstvo.pdf").toStdString()});
        }
    }
};

QTEST_MAIN(TestUputstvo)
#include "tst_uputstvo.moc"
