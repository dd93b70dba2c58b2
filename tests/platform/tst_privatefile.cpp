// Files written where someone else may have placed a link or a file: the private folder,
// the whole-or-nothing file and the read that never follows a link.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <string>

#include "platform/privatefile.h"
#include "test_files.h"

using namespace veldra::platform;

class TestPrivateFile : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    std::string dir() const { return tmp.path().toStdString(); }
    QStringList entries() const {
        return QDir(tmp.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    void clear() {
        for (const QString &e : entries()) {
            QFileInfo fi(tmp.path() + "/" + e);
            if (fi.isDir() && !fi.isSymLink())
                QDir(fi.filePath()).removeRecursively();
            else
                QFile::remove(fi.filePath());
        }
    }

private slots:
    void init() { clear(); }

    void privateFolderIsMadeAndTightened() {
        const std::string folder = dir() + "/UPDFTP";
        QVERIFY(ensurePrivateFolder(folder));
        QCOMPARE(pathInfo(folder).mode, 0700u);
        QVERIFY(QFile::setPermissions(QString::fromStdString(folder),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther));
        QVERIFY(ensurePrivateFolder(folder));
        QCOMPARE(pathInfo(folder).mode, 0700u);
    }

    void privateFolderRefusesALink() {
        QDir(tmp.path()).mkdir("elsewhere");
        QVERIFY(QFile::link(tmp.path() + "/elsewhere", tmp.path() + "/UPDFTP"));
        QVERIFY(!ensurePrivateFolder(dir() + "/UPDFTP"));
    }

    void atomicFileAppearsOnlyWhole() {
        AtomicFile f;
        QVERIFY(f.create(dir(), "veldra", 0750));
        QVERIFY(f.write("abc", 3));
        QCOMPARE(entries().size(), 1);
        QVERIFY(!QFile::exists(tmp.path() + "/veldra"));
        char back[4] = {};
        QCOMPARE(f.readAt(back, 3, 0), 3LL);
        QCOMPARE(std::string(back), std::string("abc"));
        QVERIFY(f.sync());
        QVERIFY(f.commit());
        QCOMPARE(entries(), QStringList{"veldra"});
        QCOMPARE(pathInfo(dir() + "/veldra").mode, 0750u);
        QCOMPARE(readSmallFile(dir() + "/veldra", 10).value_or("-"), std::string("abc"));
    }

    void atomicFileLeavesNothingWhenDropped() {
        {
            AtomicFile f;
            QVERIFY(f.create(dir(), "veldra"));
            QVERIFY(f.write("abc", 3));
        }
        QVERIFY(entries().isEmpty());
    }

    void leftoversOfAKilledWriterGoOthersStay() {
        writeFile(tmp.path() + "/.veldra.a1b2c3d4", "left");
        writeFile(tmp.path() + "/.veldra.keepme", "not ours");
        writeFile(tmp.path() + "/veldra", "the program");
        AtomicFile::removeLeftovers(dir(), "veldra");
        QStringList left = entries();
        left.sort();
        QCOMPARE(left, (QStringList{".veldra.keepme", "veldra"}));
    }

    void smallReadRefusesLinksAndLargeFiles() {
        writeFile(tmp.path() + "/real", "12345");
        QVERIFY(QFile::link(tmp.path() + "/real", tmp.path() + "/link"));
        QCOMPARE(readSmallFile(dir() + "/real", 5).value_or("-"), std::string("12345"));
        QVERIFY(!readSmallFile(dir() + "/real", 4));
        QVERIFY(!readSmallFile(dir() + "/link", 100));
        QVERIFY(!readSmallFile(dir() + "/missing", 100));
        QVERIFY(!readSmallFile(dir(), 100));
        PlainFileReader r;
        QVERIFY(!r.open(dir() + "/link"));
        QVERIFY(r.open(dir() + "/real"));
        QCOMPARE(r.size(), 5LL);
        QVERIFY(!pathInfo(dir() + "/link").regular);
        QVERIFY(pathInfo(dir() + "/link").exists);
        QVERIFY(!pathInfo(dir() + "/missing").exists);
    }
};

QTEST_GUILESS_MAIN(TestPrivateFile)
#include "tst_privatefile.moc"
