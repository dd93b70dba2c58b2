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
    // The scratch folder as a std::string, since the platform calls take std::string paths.
    std::string dir() const { return tmp.path().toStdString(); }
    // Lists every name in the scratch folder, including dot-named temporaries and broken links.
    // QDir::System lists dangling symlinks, so a stray file or a leftover link makes a count or
    // list comparison fail.
    QStringList entries() const {
        return QDir(tmp.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // Empties the scratch folder without following links. QFileInfo::isDir is true for a link to a
    // folder, so the isSymLink check makes such a link be unlinked instead of having the folder it
    // points at emptied.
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
    // QtTest calls init before every test function and every data row, and all of them share the
    // one QTemporaryDir, so each starts from an empty folder.
    void init() { clear(); }

    void privateFolderIsMadeAndTightened() {
        // The folder does not exist yet, so the first call has to create it with mode 0700.
        const std::string folder = dir() + "/UPDFTP";
        QVERIFY(ensurePrivateFolder(folder));
        QCOMPARE(pathInfo(folder).mode, 0700u);
        // Widens the folder to owner rwx plus other r-x, that is 0705, so the second call must
        // narrow an existing folder back to 0700 rather than accept it as it is.
        QVERIFY(QFile::setPermissions(QString::fromStdString(folder),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther));
        QVERIFY(ensurePrivateFolder(folder));
        QCOMPARE(pathInfo(folder).mode, 0700u);
    }

    void privateFolderRefusesALink() {
        QDir(tmp.path()).mkdir("elsewhere");
        // UPDFTP is made a symbolic link to a real folder, and ensurePrivateFolder has to refuse
        // it instead of taking the folder it points at.
        QVERIFY(QFile::link(tmp.path() + "/elsewhere", tmp.path() + "/UPDFTP"));
        QVERIFY(!ensurePrivateFolder(dir() + "/UPDFTP"));
    }

    void atomicFileAppearsOnlyWhole() {
        AtomicFile f;
        // create takes the folder, the final name and the mode the committed file gets; 0750 is
        // checked after commit.
        QVERIFY(f.create(dir(), "veldra", 0750));
        QVERIFY(f.write("abc", 3));
        // One entry, but not under the final name: until commit the written bytes live under a
        // temporary name.
        QCOMPARE(entries().size(), 1);
        QVERIFY(!QFile::exists(tmp.path() + "/veldra"));
        // Zero-initialised, so the three bytes read back form a terminated string.
        char back[4] = {};
        // readAt reads from the uncommitted file at offset 0, so the data is there before it has a
        // public name.
        QCOMPARE(f.readAt(back, 3, 0), 3LL);
        QCOMPARE(std::string(back), std::string("abc"));
        QVERIFY(f.sync());
        // After commit the temporary name is gone and only the final name remains.
        QVERIFY(f.commit());
        QCOMPARE(entries(), QStringList{"veldra"});
        QCOMPARE(pathInfo(dir() + "/veldra").mode, 0750u);
        // value_or("-") turns a refused read into a visible mismatch instead of an empty optional.
        QCOMPARE(readSmallFile(dir() + "/veldra", 10).value_or("-"), std::string("abc"));
    }

    void atomicFileLeavesNothingWhenDropped() {
        {
            // f leaves scope at the closing brace without commit, so its destructor has to remove
            // the temporary it wrote.
            AtomicFile f;
            QVERIFY(f.create(dir(), "veldra"));
            QVERIFY(f.write("abc", 3));
        }
        QVERIFY(entries().isEmpty());
    }

    void leftoversOfAKilledWriterGoOthersStay() {
        // This suffix is expected to be taken for a killed writer's temporary of "veldra" and
        // removed, while ".veldra.keepme" and the real file stay.
        writeFile(tmp.path() + "/.veldra.a1b2c3d4", "left");
        writeFile(tmp.path() + "/.veldra.keepme", "not ours");
        writeFile(tmp.path() + "/veldra", "the program");
        AtomicFile::removeLeftovers(dir(), "veldra");
        QStringList left = entries();
        left.sort();
        // Sorted first, so the comparison does not depend on the order of the directory listing.
        QCOMPARE(left, (QStringList{".veldra.keepme", "veldra"}));
    }

    // Removing a name of our folder removes what stands there, a link itself included, and
    // never goes through a link: neither one at the name nor one standing for the folder.
    void removalNeverGoesThroughALink_data() {
        // Each row gives the folder passed to removeOwnFile, the name inside it, and whether the
        // call reports a removal.
        QTest::addColumn<QString>("folder");   // relative to the scratch folder
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a plain file") << "own"
                                      << "veldra" << true;
        // "link" points at the file victim outside own; only the link may go, and victim must keep
        // its content.
        QTest::newRow("a link at the name") << "own"
                                            << "link" << true;
        // "folderlink" points at own/sub; removing it must unlink it and leave sub and sub/inner
        // in place.
        QTest::newRow("a link to a folder at the name") << "own"
                                                        << "folderlink" << true;
        // A real folder at the name is not removed, even though it holds a file.
        QTest::newRow("a folder at the name") << "own"
                                              << "sub" << false;
        QTest::newRow("nothing at the name") << "own"
                                             << "nema" << false;
        // ownlink is a link to own, so the file veldra is reachable through it, yet it must not be
        // removed.
        QTest::newRow("the folder is a link") << "ownlink"
                                              << "veldra" << false;
        // With a trailing slash, POSIX path resolution takes the link to name the folder it points
        // at; removal must still be refused.
        QTest::newRow("a trailing slash on a linked folder") << "ownlink/"
                                                             << "veldra" << false;
        // A name holding a slash is refused, even though sub/inner exists and is a plain file.
        QTest::newRow("a path, not a name") << "own"
                                            << "sub/inner" << false;
        // ".." seen from own/sub names own itself and is refused.
        QTest::newRow("the parent") << "own/sub"
                                    << ".." << false;
    }
    void removalNeverGoesThroughALink() {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(bool, removed);
        // The same tree is rebuilt for each row, because init empties the scratch folder before
        // every row.
        const QString own = tmp.path() + "/own";
        const QString victim = tmp.path() + "/victim";
        QVERIFY(QDir().mkpath(own + "/sub"));
        writeFile(own + "/sub/inner", "inner");
        writeFile(own + "/veldra", "program");
        writeFile(victim, "precious");
        // Three links: one to a file outside own, one to a folder inside own, and one to own
        // itself from beside it.
        QVERIFY(QFile::link(victim, own + "/link"));
        QVERIFY(QFile::link(own + "/sub", own + "/folderlink"));
        QVERIFY(QFile::link(own, tmp.path() + "/ownlink"));
        // Joins folder and name with exactly one slash, so "ownlink/" and "ownlink" give the same
        // path.
        const QString path = tmp.path() + "/" + folder + (folder.endsWith('/') ? "" : "/") + name;
        // exists() follows links and is false for a dangling one, so isSymLink is added to count a
        // link itself.
        const bool before = QFileInfo(path).exists() || QFileInfo(path).isSymLink();
        QCOMPARE(removeOwnFile(dir() + "/" + folder.toStdString(), name.toStdString()), removed);
        // What stood at the path is gone exactly when the call reported a removal; rows with
        // nothing there stay absent either way.
        QCOMPARE(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), before && !removed);
        // Whatever the row, the link targets and the inner file keep their content, and sub stays
        // a folder.
        QCOMPARE(readFile(victim), QByteArray("precious"));
        QCOMPARE(readFile(own + "/sub/inner"), QByteArray("inner"));
        QVERIFY(QFileInfo(own + "/sub").isDir());
        // For rows that name something else in own, veldra must be left untouched.
        if (folder == "own" && name != "veldra")
            QCOMPARE(readFile(own + "/veldra"), QByteArray("program"));
    }

    // A folder that is a link is no folder of ours: nothing is written into it, and no
    // leftover is removed from it.
    void atomicFileRefusesALinkedFolder() {
        const QString real = tmp.path() + "/real";
        QVERIFY(QDir().mkpath(real));
        // TMP is a link to real, and a file named like a leftover is placed in real.
        QVERIFY(QFile::link(real, tmp.path() + "/TMP"));
        writeFile(real + "/.uputstvo.pdf.a1b2c3d4", "left by someone");
        AtomicFile f;
        // create refuses a folder reached through a link rather than writing through it.
        QVERIFY(!f.create(dir() + "/TMP", "uputstvo.pdf"));
        AtomicFile::removeLeftovers(dir() + "/TMP", "uputstvo.pdf");
        // The leftover is still there, so removeLeftovers did not act through the link either.
        QCOMPARE(QDir(real).entryList(QDir::Files | QDir::Hidden),
                 QStringList{".uputstvo.pdf.a1b2c3d4"});
        // isOwnFolder is true only for the real folder: false for the link, for a plain file and
        // for a missing path.
        QVERIFY(isOwnFolder(dir() + "/real"));
        QVERIFY(!isOwnFolder(dir() + "/TMP"));
        QVERIFY(!isOwnFolder(dir() + "/real/.uputstvo.pdf.a1b2c3d4"));
        QVERIFY(!isOwnFolder(dir() + "/nema"));
    }

    void smallReadRefusesLinksAndLargeFiles() {
        writeFile(tmp.path() + "/real", "12345");
        QVERIFY(QFile::link(tmp.path() + "/real", tmp.path() + "/link"));
        // The limit is inclusive: five bytes are read with a limit of 5 and refused with a limit
        // of 4.
        QCOMPARE(readSmallFile(dir() + "/real", 5).value_or("-"), std::string("12345"));
        QVERIFY(!readSmallFile(dir() + "/real", 4));
        // A link to a readable file, a missing file and a folder all give an empty optional.
        QVERIFY(!readSmallFile(dir() + "/link", 100));
        QVERIFY(!readSmallFile(dir() + "/missing", 100));
        QVERIFY(!readSmallFile(dir(), 100));
        // PlainFileReader refuses the link too; on the plain file, size() is the five bytes
        // written.
        PlainFileReader r;
        QVERIFY(!r.open(dir() + "/link"));
        QVERIFY(r.open(dir() + "/real"));
        QCOMPARE(r.size(), 5LL);
        // pathInfo describes the link itself: it exists but is not regular, though its target is.
        QVERIFY(!pathInfo(dir() + "/link").regular);
        QVERIFY(pathInfo(dir() + "/link").exists);
        QVERIFY(!pathInfo(dir() + "/missing").exists);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestPrivateFile)
#include "tst_privatefile.moc"
