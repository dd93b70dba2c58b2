// The update password in the desktop's secret store (Secret Service), round trip in a
// private D-Bus session with its own unlocked keyring.
#include "helper_online.h"
#include "online/updsettings.h"

#include <QApplication>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace veldra;

namespace {
const char *kSecret = "Lozinka-Šđ-9431";
}

class TestKeychain : public QObject {
    Q_OBJECT

private slots:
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
        // How the README tells an administrator to store the password.
        QProcess tool;
        tool.start("secret-tool",
                   {"store", "--label=veldra-update", "xdg:schema", "org.qt.keychain", "server",
                    "veldra-update", "user", "azuriranje@ftp.example.rs", "type", "plaintext"});
        QVERIFY(tool.waitForStarted());
        tool.write("iz-komandne-linije");
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished());
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(desktopSecretStore().readSecret("azuriranje@ftp.example.rs"),
                 std::optional<std::string>("iz-komandne-linije"));
    }
};

int main(int argc, char **argv) {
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
