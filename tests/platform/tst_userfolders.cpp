// Where the user's files go: the program folder when it is writable, else the XDG folders
// of the user, with bad XDG values and homes that cannot be written.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/apppath.h"
#include "platform/userfolders.h"

using namespace veldra::platform;
// Registers UserPlace with Qt's meta-type system, so it can be a QTest data column and be read
// with QFETCH.
Q_DECLARE_METATYPE(UserPlace)

class TestUserFolders : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // The scratch root with a trailing slash, so "~home" in the data becomes root() + "home".
    QString root() const { return tmp.path() + "/"; }

private slots:
    // Before every test and row: no XDG variables, HOME set to a folder not yet made, and the
    // program folder moved into the scratch root.
    void init() {
        for (const char *v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qunsetenv(v);
        qputenv("HOME", (root() + "home").toUtf8());
        setProgramFolderOverride(root().toStdString() + "bin/");
    }
    // Resets both overrides, so a mode or folder forced by one test does not reach the next.
    void cleanup() {
        setInstalledModeOverride(std::nullopt);
        setProgramFolderOverride({});
    }

    void writableProgramFolderKeepsEverything() {
        // Forces the non-installed mode; all three places then return the program folder itself,
        // trailing slash included.
        setInstalledModeOverride(false);
        for (UserPlace p : {UserPlace::Data, UserPlace::Config, UserPlace::Cache})
            QCOMPARE(QString::fromStdString(userFolder(p)), root() + "bin/");
    }

    // "~" stands for the temporary root. A "file" is a regular file where a folder is asked.
    void installed_data() {
        // "variable" may be empty to leave every XDG variable unset; "expected" is the path
        // returned and "usable" the flag it must set.
        QTest::addColumn<UserPlace>("place");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("usable");
        QTest::newRow("data default") << UserPlace::Data << ""
                                      << ""
                                      << "~home"
                                      << "~home/.local/share/veldra/" << true;
        QTest::newRow("config default") << UserPlace::Config << ""
                                        << ""
                                        << "~home"
                                        << "~home/.config/veldra/" << true;
        QTest::newRow("cache default") << UserPlace::Cache << ""
                                       << ""
                                       << "~home"
                                       << "~home/.cache/veldra/" << true;
        QTest::newRow("absolute variable") << UserPlace::Data << "XDG_DATA_HOME"
                                           << "~xdg/data"
                                           << "~home"
                                           << "~xdg/data/veldra/" << true;
        // A relative XDG value is ignored, and the default under HOME is used instead.
        QTest::newRow("relative variable ignored") << UserPlace::Config << "XDG_CONFIG_HOME"
                                                   << "rel/cfg"
                                                   << "~home"
                                                   << "~home/.config/veldra/" << true;
        // ~file is a regular file, so no folder can be made under ~file/cache, and the default
        // under HOME is taken.
        QTest::newRow("unusable variable passed over") << UserPlace::Cache << "XDG_CACHE_HOME"
                                                       << "~file/cache"
                                                       << "~home"
                                                       << "~home/.cache/veldra/" << true;
        // With nothing usable, the default path is still returned, but the flag is false and no
        // folder exists.
        QTest::newRow("home unusable") << UserPlace::Data << ""
                                       << ""
                                       << "~file"
                                       << "~file/.local/share/veldra/" << false;
        // When both fail, the path returned is built from the variable's value, not from HOME.
        QTest::newRow("both unusable") << UserPlace::Config << "XDG_CONFIG_HOME"
                                       << "~file/x"
                                       << "~file"
                                       << "~file/x/veldra/" << false;
    }
    void installed() {
        QFETCH(UserPlace, place);
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        QFETCH(bool, usable);
        // Creates the regular file that the ~file rows need where a folder is expected.
        QFile f(root() + "file");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Replaces a leading ~ with the scratch root; other values, such as the relative one, pass
        // through unchanged.
        const auto rooted = [&](QString s) { return s.startsWith('~') ? root() + s.mid(1) : s; };
        qputenv("HOME", rooted(home).toUtf8());
        if (!variable.isEmpty())
            qputenv(variable.toLatin1().constData(), rooted(value).toUtf8());
        // Forces installed mode, so the XDG rules apply instead of the program folder.
        setInstalledModeOverride(true);
        // ok starts as the opposite of the expected value, so the comparison fails unless
        // userFolder writes it.
        bool ok = !usable;
        const QString got = QString::fromStdString(userFolder(place, &ok));
        QCOMPARE(got, rooted(expected));
        QCOMPARE(ok, usable);
        // The folder exists after the call exactly when it was reported usable, so userFolder is
        // expected to create it.
        QCOMPARE(QFileInfo(got).isDir(), usable);
    }

    void installedWhenTheProgramFolderCannotBeWritten() {
        QFile f(root() + "file");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // A program folder under a regular file cannot be written, so installedMode reports true
        // with no mode override set.
        setProgramFolderOverride((root() + "file/bin/").toStdString());
        QVERIFY(installedMode());
        // The writable scratch root as program folder gives the non-installed mode.
        setProgramFolderOverride(root().toStdString());
        QVERIFY(!installedMode());
    }

    // Only checks that the name is not empty; its value depends on the account running the test.
    void loginNameIsTheAccounts() { QVERIFY(!loginName().empty()); }
};

QTEST_GUILESS_MAIN(TestUserFolders)
#include "tst_userfolders.moc"
