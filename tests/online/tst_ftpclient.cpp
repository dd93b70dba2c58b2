/*
 * Exercises FtpClient against a local TestFtpServer that serves a temporary tree built once in
 * initTestCase. Each test makes its own client, configures it through connectTo, logs in, and
 * checks the boolean results together with lastReply and errorText. The tests pin down one split
 * in the results. A server refusal of a file or folder still lets download return true, keeps the
 * refusal in lastReply and leaves local files as they were. A local file that cannot be created, a
 * silent server or a closed port makes calls return false and sets errorText.
 */
#include "helper_ftpserver.h"
#include "online/ftpclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using veldra::FtpClient;

// root is the tree the shared server serves and local receives the downloads; both temporary
// directories and the server live for the whole run, and every test but silentServerTimesOut and
// unreachableServer talks to that one server.
class TestFtpClient : public QObject {
    Q_OBJECT
    QTemporaryDir root;
    QTemporaryDir local;
    TestFtpServer server;

    // The default password is the one the shared server accepts, as the successful logins below
    // show; the 2000 ms timeout is the figure the bounds in silentServerTimesOut are measured
    // against.
    void connectTo(FtpClient &c, const std::string &password = "secret") {
        c.setHost("127.0.0.1", server.port());
        c.setUser("user");
        c.setPassword(password);
        c.setTimeoutMs(2000);
    }
    // QVERIFY inside this helper returns only from put, so a failed open marks the test failed
    // while the caller keeps running; the file is flushed and closed when f goes out of scope.
    static void put(const QString &path, const QByteArray &bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private slots:
    void initTestCase() {
        QDir(root.path()).mkpath("veldra");
        put(root.filePath("veldra/ver.txt"), "2023.01.01");
        put(root.filePath("veldra/uputstvo.pdf"), QByteArray(12345, 'x'));
        // The explicit length 5 is needed because the data starts with a NUL; the NUL and CR LF
        // bytes would change under a text-mode transfer or a C-string copy, which the binary
        // download row detects byte for byte.
        put(root.filePath("top.bin"), QByteArray("\x00\x01\r\n\x02", 5));
        QVERIFY(server.start(root.path()));
    }

    void loginReplies() {
        FtpClient c;
        QCOMPARE(c.lastReply(), std::string());
        connectTo(c);
        QVERIFY(c.login());
        // rfind with position 0 is a prefix test: after login the last reply is the 200 answering
        // TYPE I, so login ends by switching to binary mode.
        QVERIFY2(c.lastReply().rfind("200", 0) == 0, c.lastReply().c_str());   // reply to TYPE I
        QCOMPARE(c.errorText(), std::string());
        c.close();
        QVERIFY2(c.lastReply().rfind("221", 0) == 0, c.lastReply().c_str());   // reply to QUIT
        // ready for the next log-in
        QVERIFY(c.login());
        c.close();
    }

    void refusedLogin() {
        FtpClient c;
        connectTo(c, "wrong");
        QVERIFY(!c.login());
        // A wrong password makes login return false while keeping the server's 530 refusal as the
        // last reply.
        QVERIFY2(c.lastReply().rfind("530", 0) == 0, c.lastReply().c_str());
        QVERIFY(!c.errorText().empty());
    }

    // No password is set, so login fails before any connection is made and lastReply stays empty.
    void emptyCredentialsFailWithoutConnecting() {
        FtpClient c;
        c.setHost("127.0.0.1", server.port());
        c.setUser("user");
        QVERIFY(!c.login());
        QCOMPARE(c.lastReply(), std::string());
    }

    void download_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("expected");   // empty: no local file expected
        QTest::newRow("in folder") << "veldra"
                                   << "ver.txt" << QByteArray("2023.01.01");
        QTest::newRow("log-in folder, binary") << ""
                                               << "top.bin" << QByteArray("\x00\x01\r\n\x02", 5);
        // Both refusal rows still expect download to return true; only the absence of out.bin
        // shows that nothing was received.
        QTest::newRow("missing file") << "veldra"
                                      << "nema.txt" << QByteArray();
        QTest::newRow("missing folder") << "nema"
                                        << "ver.txt" << QByteArray();
    }
    void download() {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QByteArray, expected);
        QString target = local.filePath("out.bin");
        // Removing the target first keeps a file from an earlier row from satisfying or spoiling
        // this row's checks.
        QFile::remove(target);
        FtpClient c;
        connectTo(c);
        QVERIFY(c.login());
        // two transfers on one log-in: every folder change starts from the log-in folder
        QVERIFY(
            c.download(folder.toStdString(), file.toStdString(), target.toStdString(), 1 << 20));
        QVERIFY(
            c.download(folder.toStdString(), file.toStdString(), target.toStdString(), 1 << 20));
        c.close();
        if (expected.isEmpty()) {
            QVERIFY(!QFile::exists(target));
        } else {
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), expected);
        }
    }

    void refusedTransferLeavesLocalFile() {
        QString target = local.filePath("keep.bin");
        put(target, "old");
        FtpClient c;
        connectTo(c);
        QVERIFY(c.login());
        // A refused file returns true with the 550 as the last reply, and the existing "old"
        // content survives, so the local file is not truncated before the server agrees to send.
        QVERIFY(c.download("veldra", "nema.txt", target.toStdString(), 1 << 20));
        QVERIFY2(c.lastReply().rfind("550", 0) == 0, c.lastReply().c_str());
        c.close();
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
    }

    void uncreatableLocalFileFails() {
        FtpClient c;
        connectTo(c);
        QVERIFY(c.login());
        // The parent directories do not exist, so this is a local failure: download returns false
        // and errorText is filled, unlike the server refusals above.
        QVERIFY(!c.download("veldra", "ver.txt", local.filePath("no/such/dir/x").toStdString(),
                            1 << 20));
        QVERIFY(!c.errorText().empty());
        c.close();
    }

    void pwdCwdList() {
        FtpClient c;
        connectTo(c);
        QVERIFY(c.login());
        QVERIFY(c.pwd());
        // After pwd, lastReply holds only the current path ("/" here, "/veldra" after cwd), not
        // the raw server reply.
        QCOMPARE(c.lastReply(), std::string("/"));
        QVERIFY(c.cwd("veldra"));
        QVERIFY(c.pwd());
        QCOMPARE(c.lastReply(), std::string("/veldra"));
        // list yields one size per matching entry, here the 12345 bytes written in initTestCase; a
        // name with no match gives an empty vector.
        auto sizes = c.list("uputstvo.pdf");
        QCOMPARE(sizes.size(), size_t(1));
        QCOMPARE(sizes[0], 12345LL);
        QVERIFY(c.list("nema.pdf").empty());
        QVERIFY(!c.cwd("nema"));
        QVERIFY(c.cwd("/"));
        // a download after the folder changes still starts from the log-in folder
        QString target = local.filePath("ver2.txt");
        QVERIFY(c.download("veldra", "ver.txt", target.toStdString(), 1 << 20));
        QVERIFY(QFile::exists(target));
        c.close();
    }

    void silentServerTimesOut() {
        TestFtpServer silent;
        QVERIFY(silent.start(root.path(), true));
        FtpClient c;
        c.setHost("127.0.0.1", silent.port());
        c.setUser("user");
        c.setPassword("secret");
        c.setTimeoutMs(2000);
        QElapsedTimer t;
        t.start();
        QVERIFY(!c.login());
        // 3500 ms is the 2000 ms timeout plus 1500 ms slack, so login must give up after about one
        // timeout.
        QVERIFY2(t.elapsed() < 3500, QByteArray::number(t.elapsed()));
        QVERIFY(!c.errorText().empty());
        QCOMPARE(c.lastReply(), std::string());
        t.restart();
        QVERIFY(!c.download("veldra", "ver.txt", local.filePath("s.txt").toStdString(), 1 << 20));
        c.list("x");
        c.pwd();
        c.close();
        // Four calls on a client that never logged in share a 4 * 3500 = 14000 ms bound, which
        // allows at most about one timeout each.
        QVERIFY2(t.elapsed() < 4 * 3500, QByteArray::number(t.elapsed()));
    }

    void unreachableServer() {
        FtpClient c;
        // Port 1 refuses the connection and no timeout is set, so login fails at connect with no
        // reply recorded.
        c.setHost("127.0.0.1", 1);   // nothing listens there
        c.setUser("user");
        c.setPassword("secret");
        QVERIFY(!c.login());
        QVERIFY(!c.errorText().empty());
        QCOMPARE(c.lastReply(), std::string());
    }
};

QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
