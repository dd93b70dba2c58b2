// Closing the window ends the program at once, even while the start-up version check still
// waits on an update server that never answers. The program runs as a child process of the
// test (init procedure, MAIN, exit procedure, the process's end), as `veldra` runs them.
#include <QtTest>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "base/msgbox.h"
#include "online/manifest.h"
#include "online/updsettings.h"
#include "platform/apppath.h"
#include "test_listener.h"

using namespace veldra;

namespace {

constexpr const char *kPassword = "Tajna-\"Šifra\"-7731";

class OneSecret : public SecretStore {
public:
    std::optional<std::string> readSecret(const std::string &) override { return kPassword; }
    bool writeSecret(const std::string &, const std::string &) override { return false; }
    bool deleteSecret(const std::string &) override { return false; }
};

// The program in the child: its folder is argv[2]; the window is closed as soon as it shows.
int runProgram(int argc, char **argv) {
    platform::setProgramFolderOverride(std::string(argv[2]) + "/");
    QT_START(argc, argv);
    static OneSecret store;
    setSecretStore(&store);
    // a build with a publisher key checks for updates; this server never answers, so no
    // release is ever checked against it
    online::setPublisherPublicKey(std::string(64, 'a'));
    setMessageBoxAnswerer([](const MessageBoxRequest &r) {
        std::printf("MSG %s\n", r.text.c_str());
        return MB_OK;
    });
    setMainWindowShownHook([](MainWindow *w) {
        QTimer::singleShot(0, w, [w] {
            std::printf("closed%s\n", updateNoticeRunning() ? " while the check runs" : "");
            std::fflush(stdout);
            w->close();
        });
    });
    const int rc = MAIN();
    QT_END();
    return endProcess(rc);
}

}   // namespace

class TestClosing : public QObject {
    Q_OBJECT

private slots:
    void closingEndsAtOnceWhileTheCheckWaits() {
        SilentListener server;
        QVERIFY(server.port > 0);
        QTemporaryDir prog;
        QFile ini(prog.filePath("aplik.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QString("[Update]\r\nHost=127.0.0.1\r\nPort=%1\r\nUser=user\r\n")
                      .arg(server.port)
                      .toLatin1());
        ini.close();

        QProcess program;
        program.setProcessChannelMode(QProcess::SeparateChannels);
        program.setStandardErrorFile(QProcess::nullDevice());
        program.start(QCoreApplication::applicationFilePath(), {"--program", prog.path()});
        QVERIFY(program.waitForStarted());
        auto killed = qScopeGuard([&] {
            program.kill();
            program.waitForFinished();
        });
        QByteArray out;
        while (!out.contains("closed") && program.waitForReadyRead(20000))
            out += program.readAllStandardOutput();
        QElapsedTimer t;
        t.start();
        QVERIFY2(out.contains("closed while the check runs"), out.constData());
        QVERIFY(program.waitForFinished(10000));
        const qint64 ms = t.elapsed();
        out += program.readAllStandardOutput();
        // The check would wait 2 s for the server's greeting.
        QVERIFY2(ms < 1000, qPrintable(QString("%1 ms after the close: %2").arg(ms).arg(out)));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(!out.contains("MSG"), out.constData());
        killed.dismiss();
    }
};

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--program") == 0)
        return runProgram(argc, argv);
    QCoreApplication app(argc, argv);
    TestClosing t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_closing.moc"
