// The console transfer program's script language, session text and log, without a server.
#include "transfer/runner.h"
#include "transfer/script.h"
#include "transfer/sessionlog.h"

#include <QtTest>

#include <sstream>

using namespace veldra::transfer;
using Words = std::vector<std::string>;
Q_DECLARE_METATYPE(Words)

class TestScript : public QObject {
    Q_OBJECT

private slots:
    void words_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Words>("words");
        QTest::addColumn<bool>("closed");
        QTest::newRow("blanks and tabs") << " ls \t /srv/a   " << Words{"ls", "/srv/a"} << true;
        QTest::newRow("quote inside a word")
            << "open a@h -hostkey=\"ssh-ed25519 255 AbC=\" -timeout=5"
            << Words{"open", "a@h", "-hostkey=ssh-ed25519 255 AbC=", "-timeout=5"} << true;
        QTest::newRow("doubled quote") << "cd \"/a \"\"b\"\"\"" << Words{"cd", "/a \"b\""} << true;
        QTest::newRow("empty quoted word") << "get \"\" x" << Words{"get", "", "x"} << true;
        QTest::newRow("quotes join parts") << "cd /a\" b\"/c" << Words{"cd", "/a b/c"} << true;
        QTest::newRow("open quote") << "cd \"/a b" << Words{"cd", "/a b"} << false;
    }
    void words() {
        QFETCH(QString, line);
        QFETCH(Words, words);
        QFETCH(bool, closed);
        bool ok = !closed;
        QCOMPARE(splitWords(line.toStdString(), &ok), words);
        QCOMPARE(ok, closed);
    }

    void scriptLines_data() {
        QTest::addColumn<QByteArray>("eol");
        QTest::newRow("CR LF") << QByteArray("\r\n");
        QTest::newRow("LF") << QByteArray("\n");
    }
    void scriptLines() {
        QFETCH(QByteArray, eol);
        const QByteArray text = "# comment" + eol + "option batch on" + QByteArray(50, ' ') + eol +
                                eol + "   # indented comment \"with an open quote" + eol +
                                "cd \"/a b\"" + eol + "ls \"broken" + eol + "exit";
        const auto commands = parseScript(text.toStdString());
        QCOMPARE(commands.size(), size_t(4));
        QCOMPARE(commands[0].line, 2);
        QCOMPARE(commands[0].words, (Words{"option", "batch", "on"}));
        QCOMPARE(commands[1].line, 5);
        QCOMPARE(commands[1].words, (Words{"cd", "/a b"}));
        // An open quote is kept as a line that cannot run.
        QCOMPARE(commands[2].line, 6);
        QCOMPARE(commands[2].words, (Words{"", "ls", "broken"}));
        QCOMPARE(commands[3].words, (Words{"exit"}));
    }

    void sessionUrl_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("user and host") << "ana@upd.example.rs" << true << "ana"
                                       << ""
                                       << "upd.example.rs" << 22;
        QTest::newRow("scheme, password, port, slash")
            << "sftp://ana:ta%40jna@10.0.0.5:2222/" << true << "ana"
            << "ta@jna"
            << "10.0.0.5" << 2222;
        QTest::newRow("v6") << "ana@[::1]:2200" << true << "ana"
                            << ""
                            << "::1" << 2200;
        QTest::newRow("other scheme") << "ftp://ana@h" << false << ""
                                      << ""
                                      << "" << 0;
        QTest::newRow("no user") << "upd.example.rs" << false << ""
                                 << ""
                                 << "" << 0;
        QTest::newRow("port 0") << "ana@h:0" << false << ""
                                << ""
                                << "" << 0;
        QTest::newRow("empty port") << "ana@h:" << false << ""
                                    << ""
                                    << "" << 0;
        QTest::newRow("bad escape") << "ana:%4@h" << false << ""
                                    << ""
                                    << "" << 0;
    }
    void sessionUrl() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        SessionUrl u;
        QCOMPARE(parseSessionUrl(text.toStdString(), u), ok);
        if (!ok) {
            QVERIFY(!u.error.empty());
            return;
        }
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, host);
        QFETCH(int, port);
        QCOMPARE(QString::fromStdString(u.user), user);
        QCOMPARE(QString::fromStdString(u.password), password);
        QCOMPARE(u.hasPassword, !password.isEmpty());
        QCOMPARE(QString::fromStdString(u.host), host);
        QCOMPARE(u.port, port);
    }

    void hostKeyPin_data() {
        const QString digest = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789+/abcde";
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("type");
        QTest::newRow("type, bits, digest") << "ssh-ed25519 255 " + digest << true << "ssh-ed25519";
        QTest::newRow("prefix and padding") << "SHA256:" + digest + "=" << true << "";
        QTest::newRow("type and digest")
            << "ecdsa-sha2-nistp256 " + digest << true << "ecdsa-sha2-nistp256";
        QTest::newRow("short digest") << "ssh-ed25519 255 " + digest.left(40) << false << "";
        QTest::newRow("bits not a number") << "ssh-ed25519 x " + digest << false << "";
        QTest::newRow("empty") << "" << false << "";
    }
    void hostKeyPin() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, type);
        HostKeyPin pin;
        QCOMPARE(parseHostKeyPin(text.toStdString(), pin), ok);
        if (ok) {
            QCOMPARE(QString::fromStdString(pin.keyType), type);
            QCOMPARE(QString::fromStdString(pin.sha256),
                     QString("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789+/abcde"));
        }
    }

    // Every line ends in CR LF, and no file name can make a line of its own or break out of
    // its quotes.
    void logLines() {
        SessionLog log(1654683133);
        log.setSessionName("ana@h");
        log.listing("/srv",
                    {{"veldra", '-', 42, 1654683133, 0755},
                     {"x\"veldra\"\r\n<modification value=\"2099", '-', 1, 0, 0644}},
                    true, {});
        const std::string doc = log.document(true);
        QVERIFY(doc.find("<session name=\"ana@h\" start=\"2022-06-08T10:12:13.000Z\">\r\n") !=
                std::string::npos);
        QVERIFY(doc.find("        <filename value=\"veldra\" />\r\n        <type value=\"-\" />\r\n"
                         "        <size value=\"42\" />\r\n        <modification "
                         "value=\"2022-06-08T10:12:13.000Z\" />\r\n"
                         "        <permissions value=\"rwxr-xr-x\" />\r\n") != std::string::npos);
        QVERIFY(doc.find("x&quot;veldra&quot;&#xD;&#xA;&lt;modification") != std::string::npos);
        std::size_t lines = 0;
        for (std::size_t i = 0; i < doc.size(); ++i) {
            if (doc[i] == '\n') {
                QVERIFY(i > 0 && doc[i - 1] == '\r');
                ++lines;
            } else if (doc[i] == '\r') {
                QVERIFY(i + 1 < doc.size() && doc[i + 1] == '\n');
            }
        }
        QCOMPARE(lines, size_t(23));
    }

    void failingCommandStopsTheScript_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown command") << "option batch on\r\nmkdir x\r\nexit\r\n"
                                         << "line 2: unknown command mkdir";
        QTest::newRow("ls before open") << "ls /srv\nexit\n"
                                        << "line 1: ls: no session is open";
        QTest::newRow("open quote") << "cd \"/srv\n"
                                    << "line 1: a quote is left open";
        QTest::newRow("unsupported option") << "option transfer ascii\n"
                                            << "line 1: unsupported option transfer ascii";
        QTest::newRow("bad pin") << "open a@h -hostkey=abc\n"
                                 << "line 1: bad -hostkey value";
    }
    void failingCommandStopsTheScript() {
        QFETCH(QString, script);
        QFETCH(QString, message);
        SessionLog log(0);
        std::ostringstream err;
        QVERIFY(!runScript(script.toStdString(), log, err));
        QCOMPARE(QString::fromStdString(err.str()), message + "\n");
        QVERIFY(log.document(true).find("<message>" + message.toStdString() + "</message>\r\n") !=
                std::string::npos);
    }

    void commentsAndExitOnly() {
        SessionLog log(0);
        std::ostringstream err;
        QVERIFY(runScript(
            "# nothing\r\n\r\noption batch on\r\noption confirm off\r\nexit\r\nmkdir never\r\n",
            log, err));
        QVERIFY(err.str().empty());
    }
};

QTEST_MAIN(TestScript)
#include "tst_script.moc"
