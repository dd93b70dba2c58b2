// The update password in the desktop's secret store (Secret Service), in a private D-Bus
// session with its own unlocked keyring: read from the start-up worker and the window's thread
// in any order, a keyring that stops answering, and one session of the update road.
#include "helper_ftpserver.h"
#include "helper_online.h"
#include "online/updftp.h"
#include "online/updsettings.h"
#include "online/uputstvo.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstring>

using namespace veldra;

namespace {
const char *kSecret = "Lozinka-Šđ-9431";
// Quotes, blanks, a dollar sign and letters beyond ASCII.
const char *kAwkwardSecret = "Lo\"zi'nka Čćđ-€ $HOME";
constexpr qint64 kAtOnceMs = 1500;   // the store's own limit is 5 s

// How the README tells an administrator to store the password.
bool storeWithTool(const std::string &key, const QByteArray &secret) {
    QProcess tool;
    tool.start("secret-tool",
               {"store", "--label=veldra-update", "xdg:schema", "org.qt.keychain", "server",
                "veldra-update", "user", QString::fromStdString(key), "type", "plaintext"});
    if (!tool.waitForStarted())
        return false;
    tool.write(secret);
    tool.closeWriteChannel();
    return tool.waitForFinished() && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// The process that owns the Secret Service name on this session's bus.
qint64 keyringPid() {
    QProcess q;
    q.start("dbus-send",
            {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"});
    if (!q.waitForFinished(5000))
        return 0;
    const QByteArray out = q.readAllStandardOutput();
    const int at = out.indexOf("uint32 ");
    return at < 0 ? 0 : out.mid(at + 7).trimmed().toLongLong();
}

// A read from a worker thread that ends with it, as the start-up notice reads.
std::optional<std::string> readOnWorker(const std::string &key) {
    std::optional<std::string> got;
    QThread *worker = QThread::create([&] { got = desktopSecretStore().readSecret(key); });
    worker->start();
    worker->wait();
    delete worker;
    return got;
}
}   // namespace

class TestKeychain : public QObject {
    Q_OBJECT

private slots:
    // First, so that the start-up worker is the first in this process to use the store.
    void alternatingReadsFromWorkerAndWindow() {
        const std::string key = updatePasswordKey("ftp.example.rs", "naizmenicno");
        QVERIFY(storeWithTool(key, kAwkwardSecret));
        for (int i = 0; i < 20; ++i) {
            const bool onWorker = i % 2 == 0;
            QElapsedTimer t;
            t.start();
            const std::optional<std::string> got =
                onWorker ? readOnWorker(key) : desktopSecretStore().readSecret(key);
            const QString where = QString("read %1 on the %2: %3 ms")
                                      .arg(i + 1)
                                      .arg(onWorker ? "worker" : "window's thread")
                                      .arg(t.elapsed());
            QVERIFY2(got == std::optional<std::string>(kAwkwardSecret), qPrintable(where));
            QVERIFY2(t.elapsed() < kAtOnceMs, qPrintable(where));
        }
    }

    // A keyring that stops answering costs each read its limit and no more; once it answers
    // again, so does the store.
    void keyringThatNeverAnswers() {
        const std::string key = updatePasswordKey("ftp.example.rs", "zaustavljen");
        QVERIFY(storeWithTool(key, kSecret));
        QCOMPARE(desktopSecretStore().readSecret(key), std::optional<std::string>(kSecret));
        const qint64 pid = keyringPid();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
        for (bool onWorker : {true, false}) {
            QElapsedTimer t;
            t.start();
            const auto got = onWorker ? readOnWorker(key) : desktopSecretStore().readSecret(key);
            QCOMPARE(got, std::optional<std::string>());
            QVERIFY2(t.elapsed() >= 4900 && t.elapsed() < 6500, QByteArray::number(t.elapsed()));
        }
        resume.dismiss();
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        QElapsedTimer t;
        t.start();
        QCOMPARE(readOnWorker(key), std::optional<std::string>(kSecret));
        QCOMPARE(desktopSecretStore().readSecret(key), std::optional<std::string>(kSecret));
        QVERIFY2(t.elapsed() < 2 * kAtOnceMs, QByteArray::number(t.elapsed()));
    }

    // As a user meets it: the start-up notice reads the password on its worker, then
    // "Verzija i UPDATE" twice and "Uputstvo", each logging in with the stored password.
    void oneSessionOfTheUpdateRoad() {
        OnlineFixture fx;
        setSecretStore(nullptr);   // the desktop store, not the fixture's fake
        TestFtpServer server;
        QVERIFY(server.start(fx.serverRoot(), false, "user", QString::fromUtf8(kAwkwardSecret)));
        fx.configureServer(server.port());
        QVERIFY(storeUpdatePassword(kAwkwardSecret));
        writeFile(fx.serverDir() + "/ver.txt", "2099.01.01");
        writeFile(fx.serverDir() + "/uputstvo.pdf", "%PDF-1.4 uputstvo");

        QThread *notice = startUpdateNotice("2022.06.08");
        QVERIFY(notice);
        QVERIFY(notice->wait(10000));
        QTRY_COMPARE(fx.messages.size(), size_t(1));
        QVERIFY2(fx.messages[0].rfind("Dostupna je nova verzija programa!", 0) == 0,
                 fx.messages[0].c_str());

        writeFile(fx.serverDir() + "/ver.txt", "2022.06.08");
        for (int run = 1; run <= 2; ++run) {
            QStringList seen;
            QTimer poll;
            poll.setInterval(20);
            connect(&poll, &QTimer::timeout, [&] {
                auto *dlg = QApplication::activeModalWidget();
                auto *lw = dlg ? dlg->findChild<QListWidget *>("lstProgres") : nullptr;
                if (!lw || !lw->count() || !lw->item(lw->count() - 1)->text().startsWith("Gotovo"))
                    return;
                seen = lines(*lw);
                dlg->findChild<QPushButton *>("btnOk")->click();
            });
            poll.start();
            QElapsedTimer t;
            t.start();
            UPDFTP(nullptr, nullptr, "2022.06.08", true);
            poll.stop();
            const QString shown =
                QString("run %1 (%2 ms): %3").arg(run).arg(t.elapsed()).arg(seen.join('|'));
            QVERIFY2(seen.size() > 1 && seen[1].startsWith("Status konekcije: "),
                     qPrintable(shown));
            QVERIFY2(seen.contains("Nova verzija nije dostupna."), qPrintable(shown));
            QVERIFY2(t.elapsed() < 3000, qPrintable(shown));
        }

        const QString tmp = fx.progDir() + "/TMP";
        UPUTSTVO(tmp.toStdString(), "uputstvo.pdf", "veldra");
        QCOMPARE(readFile(tmp + "/uputstvo.pdf"), QByteArray("%PDF-1.4 uputstvo"));
        QCOMPARE(fx.opened, std::vector<std::string>{(tmp + "/uputstvo.pdf").toStdString()});
        QCOMPARE(fx.messages.size(), size_t(1));   // the notice, nothing since
    }

    // No Secret Service on the bus, or no bus: every read answers nothing, at once.
    void absentStoreAnswersAtOnce() {
        QTemporaryDir dir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--absent-store"});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray out = child.readAllStandardOutput();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 out.constData());
    }

    void roundTrip() {
        SecretStore &store = desktopSecretStore();
        const std::string key = updatePasswordKey("ftp.example.rs", "azuriranje");
        QVERIFY(store.writeSecret(key, kSecret));
        QCOMPARE(store.readSecret(key), std::optional<std::string>(kSecret));
        QVERIFY(store.deleteSecret(key));
        QCOMPARE(store.readSecret(key), std::optional<std::string>());
    }

    void settingsReadThePasswordFromTheStore() {
        OnlineFixture fx;
        setSecretStore(nullptr);   // the desktop store, not the fixture's fake
        fx.configureServer(2121, "ftp.example.rs");
        QVERIFY(storeUpdatePassword(kSecret));
        UpdateServerSettings s = updateServerSettings();
        QCOMPARE(s.host, std::string("ftp.example.rs"));
        QCOMPARE(s.port, 2121);
        QCOMPARE(s.user, std::string("user"));
        QCOMPARE(s.password, std::string(kSecret));
        QVERIFY(updateServerSettings(false).password.empty());
        // nothing in the program folder or the keyring files holds the password in the clear
        for (const QString &root : {fx.progDir(), qEnvironmentVariable("HOME")}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString p = it.next();
                QVERIFY2(!readFile(p).contains(QByteArray(kSecret)), qPrintable(p));
            }
        }
    }

    void administratorsCommandIsReadBack() {
        QVERIFY(storeWithTool("azuriranje@ftp.example.rs", "iz-komandne-linije"));
        QCOMPARE(desktopSecretStore().readSecret("azuriranje@ftp.example.rs"),
                 std::optional<std::string>("iz-komandne-linije"));
    }
};

// Child of absentStoreAnswersAtOnce: reads on a worker and on the window's thread in turn.
int readAbsentStore(int argc, char **argv) {
    QApplication app(argc, argv);
    int bad = 0;
    for (int i = 0; i < 4; ++i) {
        QElapsedTimer t;
        t.start();
        const std::string key = updatePasswordKey("ftp.example.rs", "niko");
        const auto got = i % 2 == 0 ? readOnWorker(key) : desktopSecretStore().readSecret(key);
        std::printf("read %d: %s, %lld ms\n", i + 1, got ? "answered" : "nothing",
                    static_cast<long long>(t.elapsed()));
        bad += got || t.elapsed() >= kAtOnceMs;
    }
    return bad == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--absent-store") == 0)
        return readAbsentStore(argc, argv);
    if (qEnvironmentVariable("VELDRA_PRIVATE_SECRET_STORE") != "1") {
        // Run again inside a private D-Bus session with a keyring of our own.
        QCoreApplication app(argc, argv);
        if (QStandardPaths::findExecutable("dbus-run-session").isEmpty() ||
            QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty()) {
            qWarning("dbus-run-session or gnome-keyring-daemon missing");
            return 1;
        }
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELDRA_PRIVATE_SECRET_STORE", "1");
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
        env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
        env.insert("XDG_RUNTIME_DIR", home.path());
        QStringList args{
            "--", "sh", "-c",
            "printf %s keyring-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
            " && exec \"$0\" \"$@\"",
            QCoreApplication::applicationFilePath()};
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start("dbus-run-session", args);
        if (!p.waitForStarted() || !p.waitForFinished(120000))
            return 1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 1;
    }
    QApplication app(argc, argv);
    TestKeychain t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_keychain.moc"
