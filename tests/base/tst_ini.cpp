// INI files, the per-user key and the registry of named values.
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

#include "base/globals.h"
#include "base/ini.h"
#include "platform/apppath.h"
#include "test_files.h"

using namespace veldra;

// Every slot works on files inside one temporary folder, which QTemporaryDir deletes together with
// the test object. Slots that expect a fresh file therefore use a file name that no other slot
// uses.
class TestIni : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Joins a bare file name onto the temporary folder and returns it as std::string, the form the
    // INI functions take. The file does not have to exist.
    std::string path(const char *name) const { return tmp.filePath(name).toStdString(); }

private slots:
    // Runs once before all other slots. If the temporary folder could not be made, the whole case
    // stops here instead of failing later on odd paths.
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void fnIni() {
        // While the program folder is overridden, FN_INI joins the bare name onto it with a slash.
        // Resetting the override to empty afterwards keeps later slots from resolving names into
        // this folder.
        platform::setProgramFolderOverride(tmp.path().toStdString());
        QCOMPARE(FN_INI("aplik.ini"), tmp.path().toStdString() + "/aplik.ini");
        platform::setProgramFolderOverride({});
    }

    // Edits of a hand-written file must leave exactly the hand-written expected bytes:
    // replaced values in place, new keys after the last line of their section, a new
    // section at the end, untouched lines (and their line ends) as they were.
    void roundTripByteForByte() {
        const QString ini = tmp.filePath("aplik.ini");
        // QFile::copy refuses to overwrite an existing target, so this slot relies on running once
        // per temporary folder.
        QVERIFY(QFile::copy(VELDRA_TEST_DATA "/ini/start.ini", ini));
        // QFile::copy carries the fixture's permissions over to the copy. Setting owner read and
        // write makes sure the edits below can rewrite the file.
        QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
        const std::string p = ini.toStdString();
        // Section names match regardless of case, so "config" and "Config" both edit the fixture's
        // one section. Each new key goes after its section's last line, so the order of these
        // calls is fixed by the expected file.
        QVERIFY(WRITEPRIVATEPROFILESTRING("config", "STYLE", "Windows", p));
        QVERIFY(WRITEPRIVATEPROFILESTRING("Config", "BOJA", "Plava ž", p));
        QVERIFY(WRITEPRIVATEPROFILESTRING("Setup", "NOVI", "1", p));
        // Removes the whole section: its header and every line under it.
        QVERIFY(DELINISECTION("Stari", p));
        QVERIFY(WRITEPRIVATEPROFILESTRING("Nova sekcija", "K", "v", p));
        QVERIFY(DELINIENTRY("Setup", "aplik_path", p));
        QVERIFY(WRITEPRIVATEPROFILESTRING("Config", "nVelFont", "14", p));
        QCOMPARE(readFile(ini), readFile(VELDRA_TEST_DATA "/ini/expected.ini"));
        // Deleting what is not there changes nothing.
        QVERIFY(DELINIENTRY("Setup", "nema", p));
        QVERIFY(DELINISECTION("Nema", p));
        QCOMPARE(readFile(ini), readFile(VELDRA_TEST_DATA "/ini/expected.ini"));
        // Both the section and the key are looked up without regard to case, and UTF-8 text comes
        // back exactly as written.
        QCOMPARE(GETPRIVATEPROFILESTRING("CONFIG", "boja", "", p), std::string("Plava ž"));
    }

    void newFile() {
        const std::string p = path("new.ini");
        // Writing into a file that does not exist creates it. The second write then appends a
        // second section after the first.
        QVERIFY(WRITEPRIVATEPROFILESTRING("A", "k", "1", p));
        QVERIFY(WRITEPRIVATEPROFILESTRING("B", "k", "2", p));
        QCOMPARE(readFile(QString::fromStdString(p)),
                 readFile(VELDRA_TEST_DATA "/ini/created.ini"));
        // A delete on a missing file reports success and must not create the file.
        QVERIFY(DELINIENTRY("A", "k", path("never.ini").c_str()));
        QVERIFY(!QFile::exists(tmp.filePath("never.ini")));
    }

    // Each row names a key and what a read with the default "def" returns. An empty value and a
    // value of only blanks both count as absent. Other values lose blanks and tabs at both ends,
    // so "  a b\t" reads as "a b".
    void readsAsDefault_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty value") << "EMPTY"
                                     << "def";
        QTest::newRow("blank value") << "BLANK"
                                     << "def";
        QTest::newRow("never written") << "NONE"
                                       << "def";
        QTest::newRow("trimmed") << "PADDED"
                                 << "a b";
    }
    void readsAsDefault() {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // Every row writes the same three keys again. Writes replace values in place, so the file
        // stays the same from row to row.
        const std::string p = path("defaults.ini");
        WRITEPRIVATEPROFILESTRING("S", "EMPTY", "", p);
        WRITEPRIVATEPROFILESTRING("S", "BLANK", "   ", p);
        WRITEPRIVATEPROFILESTRING("S", "PADDED", "  a b\t", p);
        QCOMPARE(GETPRIVATEPROFILESTRING("S", key.toStdString(), "def", p), expected.toStdString());
    }

    // An editor's UTF-8 byte-order mark before the first section hides nothing, and a write
    // keeps the mark where it was.
    void byteOrderMark() {
        const QString ini = tmp.filePath("bom.ini");
        // The file starts with the three UTF-8 byte-order-mark bytes, directly followed by the
        // section header. Its lines end in CR LF.
        QVERIFY(writeFile(ini, QByteArray("\xEF\xBB\xBF[Setup]\r\nAPLIK_PATH=/srv/đ/\r\n")));
        const std::string p = ini.toStdString();
        QCOMPARE(GETPRIVATEPROFILESTRING("Setup", "APLIK_PATH", "", p), std::string("/srv/đ/"));
        QVERIFY(WRITEPRIVATEPROFILESTRING("Setup", "APLIK_PATH", "/srv/x/", p));
        // The rewrite keeps the mark, the header and the CR LF line ends, and changes only the
        // value.
        QCOMPARE(readFile(ini), QByteArray("\xEF\xBB\xBF[Setup]\r\nAPLIK_PATH=/srv/x/\r\n"));
    }

    // A 2000-character value is accepted on write, but a read returns only its first 1023
    // characters.
    void longValueIsCut() {
        const std::string p = path("long.ini");
        const std::string value(2000, 'x');
        QVERIFY(WRITEPRIVATEPROFILESTRING("S", "K", value, p));
        QCOMPARE(GETPRIVATEPROFILESTRING("S", "K", "", p), value.substr(0, 1023));
    }

    // A key that is not text lists the section's key names, each followed by a zero byte. For
    // example, "A\0B\0" is four bytes. A value that is not text deletes the key, and a key that is
    // not text deletes the whole section.
    void notTextDeletes() {
        const std::string p = path("del.ini");
        WRITEPRIVATEPROFILESTRING("S", "A", "1", p);
        WRITEPRIVATEPROFILESTRING("S", "B", "2", p);
        WRITEPRIVATEPROFILESTRING("T", "C", "3", p);
        QCOMPARE(GETPRIVATEPROFILESTRING("S", Value(), "", p), std::string("A\0B\0", 4));
        QVERIFY(WRITEPRIVATEPROFILESTRING("S", "A", Value(), p));
        QCOMPARE(GETPRIVATEPROFILESTRING("S", "A", "d", p), std::string("d"));
        QVERIFY(WRITEPRIVATEPROFILESTRING("S", Value(), "x", p));
        QCOMPARE(GETPRIVATEPROFILESTRING("S", "B", "d", p), std::string("d"));
        // After both deletes, only section T is left, written with CR LF line ends.
        QCOMPARE(readFile(QString::fromStdString(p)), QByteArray("[T]\r\nC=3\r\n"));
        // A default that is not text reads as empty.
        QCOMPARE(GETPRIVATEPROFILESTRING("S", "B", Value(5), p), std::string());
    }

    void badFilesAndFolders() {
        // A file in a folder that does not exist reads as the default. Writing there fails,
        // because the folder is not created.
        QCOMPARE(GETPRIVATEPROFILESTRING("S", "K", "d", path("missing/x.ini")), std::string("d"));
        QVERIFY(!WRITEPRIVATEPROFILESTRING("S", "K", "v", path("missing/x.ini")));
        QVERIFY(!WRITEPRIVATEPROFILESTRING("S", "K", "v", tmp.path().toStdString()));   // a folder
        QFile f(tmp.filePath("broken.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The 27 bytes include zero bytes, a lone "[", lines that start with "=", a header "[S"
        // with no closing bracket, and two bytes that are not valid UTF-8.
        f.write(QByteArray("\0\0[\r\n]=\r\n==\r\n[S\r\nK==v=\r\n\xff\xfe\r\n", 27));
        f.close();
        // The header without its closing bracket still opens section S. The value is everything
        // after the first "=", so "K==v=" gives "=v=". The malformed lines do not stop the read or
        // the later write.
        QCOMPARE(GETPRIVATEPROFILESTRING("S", "K", "d", path("broken.ini")), std::string("=v="));
        QVERIFY(WRITEPRIVATEPROFILESTRING("S", "N", "1", path("broken.ini")));
        QCOMPARE(GETPRIVATEPROFILESTRING("S", "N", "d", path("broken.ini")), std::string("1"));
    }

    // G_USER uses USERDOMAIN if it is not blank after trimming. Otherwise it uses the trimmed
    // USERNAME. If both are blank it uses the login name. Tab, CR and LF count as blanks, as the
    // third row shows.
    void userKey_data() {
        QTest::addColumn<QByteArray>("domain");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("expected");
        QTest::newRow("domain first") << QByteArray(" FIRMA ") << QByteArray("pera") << "FIRMA";
        QTest::newRow("blank domain") << QByteArray("  ") << QByteArray("pera") << "pera";
        QTest::newRow("white-space domain")
            << QByteArray("\t\r\n") << QByteArray(" mika") << "mika";
        // Linux sets neither: each account has its own key, its login name.
        QTest::newRow("both unset") << QByteArray() << QByteArray() << "<login>";
        QTest::newRow("both blank") << QByteArray(" ") << QByteArray(" ") << "<login>";
    }
    void userKey() {
        QFETCH(QByteArray, domain);
        QFETCH(QByteArray, user);
        QFETCH(QString, expected);
        const QByteArray oldDomain = qgetenv("USERDOMAIN"), oldUser = qgetenv("USERNAME");
        // A null QByteArray means "unset", so rows can remove a variable entirely. The saved old
        // values are put back through the same lambda.
        auto set = [](const char *name, const QByteArray &v) {
            if (v.isNull())
                qunsetenv(name);
            else
                qputenv(name, v);
        };
        set("USERDOMAIN", domain);
        set("USERNAME", user);
        // The result is read while the row's variables are in force. The environment is then
        // restored before any check can return early, so a failing row cannot leave its variables
        // for the next row.
        const std::string got = G_USER();
        set("USERDOMAIN", oldDomain);
        set("USERNAME", oldUser);
        // The "<login>" placeholder stands for the password-database name of the effective user
        // id, which only the running account can supply.
        if (expected == "<login>") {
            const passwd *pw = getpwuid(geteuid());
            QVERIFY(pw);
            expected = QString::fromLocal8Bit(pw->pw_name);
        }
        QCOMPARE(got, expected.toStdString());
    }

    // MGLOBAL(name) reads a named value, and an unknown name reads as empty text. MGLOBAL(name,
    // value) stores the value and returns the previous one. With a third argument of true, numbers
    // are added and texts appended. For example, n=5 plus 3 returns the old 5 and leaves 8.
    void registry() {
        QVERIFY(MGLOBAL("neu").equals(Value(std::string())));
        QVERIFY(MGLOBAL("neu").isText());
        QVERIFY(MGLOBAL("n", Value(5)).text().empty());
        QCOMPARE(MGLOBAL("n", Value(3), Value(true)).num(), 5.0);
        QCOMPARE(MGLOBAL("n").num(), 8.0);
        // The add flag must be exactly the logical true. The number 1 makes this a plain set,
        // which returns the old 8 and stores 1.
        QCOMPARE(MGLOBAL("n", Value(1), Value(1)).num(), 8.0);   // add flag not exactly true
        QCOMPARE(MGLOBAL("n").num(), 1.0);
        MGLOBAL("t", Value("ab"));
        MGLOBAL("t", Value("cd"), Value(true));
        QCOMPARE(MGLOBAL("t").text(), std::string("abcd"));
        // Stored trimmed: the blank name is never found, and each set appends again.
        MGLOBAL(" lead", Value(1));
        QVERIFY(MGLOBAL(" lead").text().empty());
        QCOMPARE(MGLOBAL("lead").num(), 1.0);
        MGLOBAL(" lead", Value(2));
        QCOMPARE(MGLOBAL("lead").num(), 1.0);   // the first pair of the name is used
        // Names are matched case-sensitively, so "N" is a separate, unknown name and reads as
        // empty.
        QVERIFY(MGLOBAL("N").text().empty());   // names compare exactly
    }
};

// QTEST_GUILESS_MAIN provides a QCoreApplication only, because no slot here shows a widget.
QTEST_GUILESS_MAIN(TestIni)
#include "tst_ini.moc"
