// The manual: fetched when missing or of another size, opened from the local copy.
#include "helper_ftpserver.h"
#include "helper_online.h"
#include "online/uputstvo.h"

#include <QFile>
#include <QtTest>

using namespace veldra;

class TestUputstvo : public QObject {
    Q_OBJECT

private slots:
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
        QTest::newRow("other size: fetched") << QByteArray("AAAA") << QByteArray("%PDF-new") << true
                                             << QByteArray("%PDF-new") << QStringList() << true;
        QTest::newRow("no local copy: fetched") << QByteArray("-") << QByteArray("%PDF-new") << true
                                                << QByteArray("%PDF-new") << QStringList() << true;
        QTest::newRow("no local copy, no connection")
            << QByteArray("-") << QByteArray("%PDF") << false << QByteArray("-")
            << QStringList{uri, last} << false;
        QTest::newRow("local copy, no connection")
            << QByteArray("AAAA") << QByteArray("%PDF") << false << QByteArray("AAAA")
            << QStringList{uri} << true;
        QTest::newRow("server without the manual") << QByteArray("AAAA") << QByteArray("-") << true
                                                   << QByteArray("AAAA") << QStringList() << true;
        QTest::newRow("neither has it") << QByteArray("-") << QByteArray("-") << true
                                        << QByteArray("-") << QStringList{last} << false;
    }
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
        fx.configureServer(reachable ? srv.port() : 1);
        const QString tmp = fx.progDir() + "/TMP";
        const QString copy = tmp + "/uputstvo.pdf";
        if (local != "-")
            writeFile(copy, local);
        if (server != "-")
            writeFile(fx.serverDir() + "/uputstvo.pdf", server);

        UPUTSTVO(tmp.toStdString(), "uputstvo.pdf", "veldra");

        QStringList got;
        for (const auto &m : fx.messages)
            got << QString::fromStdString(m);
        QCOMPARE(got, messages);
        QCOMPARE(QFile::exists(copy), after != "-");
        if (after != "-")
            QCOMPARE(readFile(copy), after);
        QCOMPARE(fx.opened,
                 opens ? std::vector<std::string>{copy.toStdString()} : std::vector<std::string>{});
    }
};

QTEST_MAIN(TestUputstvo)
#include "tst_uputstvo.moc"
