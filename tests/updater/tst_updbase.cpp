// The updater's forms of the base functions that differ from the main program's.
#include "base/codepage.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "platform/apppath.h"
#include "updater/updbase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace veldra;

// Checks the upd:: forms of base functions. cleanup turns the global UTF-8 mode off and clears the
// program folder override after every test, because both are process-wide.
class TestUpdBase : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        G_ISUTF8(false);
        platform::setProgramFolderOverride({});
    }

    // The first row shows that with UTF-8 mode off the input passes unchanged. In UTF-8 mode,
    // letters are converted, the digraph code points pass through as they are, and with `cyr`
    // false the Cyrillic letter is left alone.
    void utf8ToCp1250_data() {
        QTest::addColumn<bool>("utf8Mode");
        QTest::addColumn<bool>("cyr");
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        const QByteArray serbian = "\xC5\xA1\xC4\x91 \xD0\xB6\xD1\x9F";   // šđ жџ
        QTest::newRow("updater's mode: unchanged") << false << true << serbian << serbian;
        QTest::newRow("UTF-8 mode: letters")
            << true << true << QByteArray("\xC5\xA1\xC4\x91") << QByteArray("\x9A\xF0");
        QTest::newRow("UTF-8 mode: lj nj digraphs stay")
            << true << true << QByteArray("\xC7\x89\xC7\x8C\xC7\x87\xC7\x8A")
            << QByteArray("\xC7\x89\xC7\x8C\xC7\x87\xC7\x8A");
        QTest::newRow("UTF-8 mode: dzh only in the Cyrillic step")
            << true << false << QByteArray("\xD1\x9F") << QByteArray("\xD1\x9F");
    }
    void utf8ToCp1250() {
        QFETCH(bool, utf8Mode);
        QFETCH(bool, cyr);
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        G_ISUTF8(utf8Mode);
        QCOMPARE(QByteArray::fromStdString(upd::UTF8TOCP1250(in.toStdString(), cyr)), out);
    }

    // The upd form leaves the bytes 0x96 and 0x80 as they are and converts only the last letter.
    // The main program's CP1250TOUTF8 must give a different result for the same input.
    void cp1250ToUtf8KeepsDashAndEuro() {
        const std::string in = "a\x96"
                               "b\x80"
                               "c\x9A";
        const std::string main = CP1250TOUTF8(in);
        QCOMPARE(QByteArray::fromStdString(upd::CP1250TOUTF8(in)), QByteArray("a\x96"
                                                                              "b\x80"
                                                                              "c\xC5\xA1"));
        QVERIFY(main != upd::CP1250TOUTF8(in));
    }

    // The program folder override points at a temporary folder that holds a "BEZSPACE.!!!" file.
    // Even so, SLOBODAN_FN must return a name with blanks and a Serbian letter unchanged.
    void freeNameKeepsBlanks() {
        QTemporaryDir dir;
        platform::setProgramFolderOverride(dir.path().toStdString() + "/");
        QFile marker(dir.filePath("BEZSPACE.!!!"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        const std::string name = dir.path().toStdString() + "/moj izve" + L_S() + "taj.pdf";
        QCOMPARE(upd::SLOBODAN_FN(name), name);
    }

    // Both calls report success, and neither creates a file in the folder.
    void openerOpensNothing() {
        QTemporaryDir dir;
        const QString table = dir.filePath("NEMA.DBF");
        QVERIFY(upd::OTVORI(table.toStdString(), 1, true));
        QVERIFY(upd::OTVORI());
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    // Writing into a folder that does not exist returns false and raises exactly one box. That
    // box's text is the fixed prefix followed by the path.
    void writeMemoMessageNamesNoCode() {
        std::vector<std::string> boxes;
        setMessageBoxAnswerer([&](const MessageBoxRequest &r) {
            boxes.push_back(r.text);
            return MB_OK;
        });
        QVERIFY(!upd::WRITE_MEMO("/nema/takvog/foldera/x.txt", "x"));
        setMessageBoxAnswerer({});
        QCOMPARE(boxes, std::vector<std::string>{
                            "GRE\x8AKA KOD PISANJA FAJLA /nema/takvog/foldera/x.txt"});
    }
};

QTEST_MAIN(TestUpdBase)
#include "tst_updbase.moc"
