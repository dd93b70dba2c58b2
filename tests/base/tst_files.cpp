// Files, folders and external programs: free output names against files held by another
// process, memo files, lines, file copy with progress, listings, deletion, command lines.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <iostream>

#include "base/files.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "platform/apppath.h"
#include "platform/filelock.h"

using namespace veldra;
using Strings = std::vector<std::string>;
// Registers the vector type so it can be used as a QTest data column.
Q_DECLARE_METATYPE(Strings)

namespace {

// Child mode: hold the named files (shared, as any reader of ours does) until stdin closes.
int holdChild(int argc, char **argv) {
    // The opened files are kept in this vector so they stay open while the child waits.
    std::vector<platform::HeldFile> held;
    for (int i = 2; i < argc; ++i) {
        platform::HeldFile f;
        // Exit code 2 means a file could not be opened; in that case no ready line is ever
        // printed, so the parent's holder gives up.
        if (!f.open(argv[i], platform::Read, platform::LockKind::Shared))
            return 2;
        held.push_back(std::move(f));
    }
    // The ready line, flushed by endl, is the handshake that holder waits for; every file is
    // already held by then.
    std::cout << "ready" << std::endl;
    std::string line;
    // Blocks until the parent closes the child's stdin in stop.
    std::getline(std::cin, line);
    return 0;
}

void writeFile(const std::string &path, const QByteArray &data) {
    QFile f(QString::fromStdString(path));
    // On failure, QVERIFY returns only from this helper; the calling test keeps running.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray readFile(const std::string &path) {
    QFile f(QString::fromStdString(path));
    // If the open fails, readAll returns an empty array.
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// i*7 alone would repeat every 256 bytes; the i/251 term shifts the pattern, so a copy with a
// misplaced block fails the comparison.
QByteArray pattern(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + i / 251) & 0xFF);
    return b;
}

}   // namespace

class TestFiles : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    std::string dir;   // scratch folder, ends in "/"
    // Every message-box request made during the current test, cleared in init.
    std::vector<MessageBoxRequest> boxes;

    // Starts this same binary in --hold mode on the given files and waits up to 10 seconds for its
    // ready line; returns null if the child did not start or did not report ready, so callers
    // QVERIFY the pointer.
    std::unique_ptr<QProcess> holder(const QStringList &files) {
        auto p = std::make_unique<QProcess>();
        p->start(QCoreApplication::applicationFilePath(), QStringList{"--hold"} + files);
        if (!p->waitForStarted() || !p->waitForReadyRead(10000) ||
            !p->readLine().startsWith("ready"))
            return nullptr;
        return p;
    }
    // Closing stdin ends the child's getline so it can exit and let the files go; waits up to 5
    // seconds.
    static void stop(QProcess &p) {
        p.closeWriteChannel();
        p.waitForFinished(5000);
    }

private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        dir = tmp.path().toStdString() + "/";
        G_ISUTF8(true);
        // Answers every box with MB_OK and records it, so no dialog appears and tests can check
        // the texts.
        setMessageBoxAnswerer([this](const MessageBoxRequest &r) {
            boxes.push_back(r);
            return MB_OK;
        });
    }
    void init() {
        boxes.clear();
        // Marker files go to a program folder of the test's own.
        QDir().mkpath(QString::fromStdString(dir + "app"));
        platform::setProgramFolderOverride(dir + "app/");
    }
    void cleanup() {
        // Marker files are removed after each test because their presence changes later results
        // (ISTEST, blank-free names).
        QFile::remove(QString::fromStdString(dir + "app/BEZSPACE.!!!"));
        QFile::remove(QString::fromStdString(dir + "app/TEST.!!!"));
        platform::setProgramFolderOverride({});
    }

    void programFolder() {
        // An empty override goes back to the executable's own folder, with a trailing slash.
        platform::setProgramFolderOverride({});
        QCOMPARE(GETAPPPATH(), QCoreApplication::applicationDirPath().toStdString() + "/");
        // folderOf keeps everything up to and including the last slash, blanks included.
        QCOMPARE(platform::folderOf("/A B/prog"), std::string("/A B/"));
    }

    void markerFiles() {
        // ISTEST becomes true once TEST.!!! exists in the program folder.
        QVERIFY(!ISTEST());
        writeFile(dir + "app/TEST.!!!", "");
        QVERIFY(ISTEST());
    }

    void freeNameWhenNothingHoldsIt() {
        const std::string path = dir + "Izveštaj.pdf";
        QCOMPARE(SLOBODAN_FN(path), path);   // no such file
        writeFile(path, "old");
        QCOMPARE(SLOBODAN_FN(path), path);   // exists, nobody holds it: overwritten later
        QVERIFY(OK_FN(path));
    }

    // A file held by another process is not free: with Held.pdf and Held2.pdf both held, numbering
    // goes on to Held3.pdf, and once the holder exits the original name is free again.
    void freeNameSkipsHeldFiles() {
        const std::string path = dir + "Held.pdf";
        writeFile(path, "x");
        writeFile(dir + "Held2.pdf", "x");
        auto child =
            holder({QString::fromStdString(path), QString::fromStdString(dir + "Held2.pdf")});
        QVERIFY(child);
        QVERIFY(!OK_FN(path));
        QCOMPARE(SLOBODAN_FN(path), dir + "Held3.pdf");
        stop(*child);
        QCOMPARE(SLOBODAN_FN(path), path);
    }

    void freeNameWhenAllNumbersAreHeld() {
        QStringList files{QString::fromStdString(dir + "Izveštaj.pdf")};
        writeFile(files[0].toStdString(), "x");
        // The base name and numbers 2 to 99 are all held by one child.
        for (int n = 2; n <= 99; ++n) {
            files << QString::fromStdString(dir + "Izveštaj" + std::to_string(n) + ".pdf");
            writeFile(files.back().toStdString(), "x");
        }
        auto child = holder(files);
        QVERIFY(child);
        // When every name up to 99 is held, the last name tried, Izveštaj99.pdf, is returned even
        // though it is held.
        QCOMPARE(SLOBODAN_FN(dir + "Izveštaj.pdf"), dir + "Izveštaj99.pdf");
        stop(*child);
    }

    void freeNameWithSecondExtension() {
        writeFile(dir + "T.pdf", "x");
        writeFile(dir + "T.xls", "x");
        // The second argument names a sibling extension that must also be free: with T.xls held,
        // T.pdf gives way to T2.pdf, while without that argument T.pdf stays.
        QCOMPARE(SLOBODAN_FN(dir + "T.pdf", "xls"), dir + "T.pdf");
        auto child = holder({QString::fromStdString(dir + "T.xls")});
        QVERIFY(child);
        QCOMPARE(SLOBODAN_FN(dir + "T.pdf"), dir + "T.pdf");
        QCOMPARE(SLOBODAN_FN(dir + "T.pdf", "xls"), dir + "T2.pdf");
        stop(*child);
    }

    void freeNameWithoutBlanksAndLetters() {
        // With BEZSPACE.!!! present, blanks become underscores and Serbian letters are reduced to
        // ASCII in both the folder and the file part.
        writeFile(dir + "app/BEZSPACE.!!!", "");
        QCOMPARE(SLOBODAN_FN(dir + "moj folder/Moj izveštaj ČĆĐŠŽ čćđšž.pdf"),
                 dir + "moj_folder/Moj_izvestaj_CCDJSZ_ccdjsz.pdf");
        QCOMPARE(SLOBODAN_FN(dir + "\xC3\x90"
                                   "ak.pdf"),
                 dir + "DJak.pdf");   // U+00D0 as Đ
        // A folder of the name counts as not free.
        QVERIFY(QDir().mkdir(QString::fromStdString(dir + "Fold.pdf")));
        QCOMPARE(SLOBODAN_FN(dir + "Fold.pdf"), dir + "Fold2.pdf");
        // A free name with no extension is returned as it is.
        QCOMPARE(SLOBODAN_FN(dir + "noext"), dir + "noext");
    }

    void readMemo() {
        const QByteArray big = pattern(200000);
        writeFile(dir + "big.bin", big);
        // With no limit, READ_MEMO returns the first 122880 bytes; a limit of 100 returns 100, and
        // with the third argument set a limit of 20000 still yields 122880.
        QCOMPARE(QByteArray::fromStdString(READ_MEMO(dir + "big.bin")), big.left(122880));
        QCOMPARE(QByteArray::fromStdString(READ_MEMO(dir + "big.bin", 100)), big.left(100));
        QCOMPARE(QByteArray::fromStdString(READ_MEMO(dir + "big.bin", 20000, true)),
                 big.left(122880));
        writeFile(dir + "exact.bin", big.left(10240));   // a full block, then an empty read
        QCOMPARE(READ_MEMO(dir + "exact.bin").size(), std::size_t(10240));
        // Reading an existing file raises no box; a missing one raises exactly one naming the path
        // and returns empty.
        QVERIFY(boxes.empty());
        QCOMPARE(READ_MEMO(dir + "missing.txt"), std::string());
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(boxes[0].text, "NE POSTOJI DOKUMENT " + dir + "missing.txt");
        QCOMPARE(READ_MEMO(dir), std::string());   // a folder cannot be opened as a document
        QCOMPARE(boxes.back().text, "GREŠKA KOD OTVARANJA DOKUMENTA " + dir);
    }

    void writeMemo() {
        // The explicit length keeps the zero byte, so WRITE_MEMO is checked to write bytes as
        // given, CR LF included.
        QVERIFY(WRITE_MEMO(dir + "w.txt", std::string("a\0b\r\n", 5)));
        QCOMPARE(readFile(dir + "w.txt"), QByteArray("a\0b\r\n", 5));
        // A second write replaces the whole file instead of appending.
        QVERIFY(WRITE_MEMO(dir + "w.txt", "c"));
        QCOMPARE(readFile(dir + "w.txt"), QByteArray("c"));
        // The missing folder is not created; the write fails and the box names the path.
        QVERIFY(!WRITE_MEMO(dir + "missing/w.txt", "x"));
        QCOMPARE(boxes.back().text, "GREŠKA 2 KOD PISANJA FAJLA " + dir + "missing/w.txt");
    }

    // GET_MEMO splits on CR LF and also on the 0x8D byte before LF; trailing blank lines are
    // dropped, inner blank lines and the last line's trailing blanks stay, and blank-only text
    // gives no lines.
    void getMemo_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Strings>("lines");
        QTest::newRow("blank lines inside stay, trailing go")
            << QByteArray("a\r\n\r\n \r\nb\r\n\r\n") << Strings{"a", "", " ", "b"};
        QTest::newRow("two blanks") << QByteArray("  ") << Strings{};
        QTest::newRow("no mark") << QByteArray("one line") << Strings{"one line"};
        QTest::newRow("soft break") << QByteArray("a\x8D\nb") << Strings{"a", "b"};
        QTest::newRow("leading blank line") << QByteArray("\r\nx") << Strings{"", "x"};
        QTest::newRow("last line keeps its blanks")
            << QByteArray("a\r\nb \t") << Strings{"a", "b \t"};
    }
    void getMemo() {
        QFETCH(QByteArray, text);
        QFETCH(Strings, lines);
        // Starts at -1 so the test sees GET_MEMO overwrite the count.
        long long count = -1;
        QCOMPARE(GET_MEMO(text.toStdString(), &count), lines);
        QCOMPARE(count, (long long)lines.size());
    }

    void getMemoProgressAndMark() {
        std::vector<std::pair<long long, long long>> calls;
        // Uses a custom separator and a progress callback; the callback gets the line number and a
        // total of 3, while only two lines come back.
        auto lines = GET_MEMO("a\nb\n\n", nullptr, "\n", [&](long long l, long long m) {
            calls.push_back({l, m});
        });
        QCOMPARE(lines, (Strings{"a", "b"}));
        QCOMPARE(calls, (std::vector<std::pair<long long, long long>>{{1, 3}, {2, 3}}));
        // PUT_MEMO ends every line with the separator, CR LF by default, and an empty list gives
        // an empty string.
        QCOMPARE(PUT_MEMO({"a", "", "b"}), std::string("a\r\n\r\nb\r\n"));
        QCOMPARE(PUT_MEMO({"a"}, "\n"), std::string("a\n"));
        QCOMPARE(PUT_MEMO({}), std::string());
    }

    void readln() {
        QByteArray data("ab\ncd");
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        // READLN consumes the separator and returns an empty string at the end of the data.
        QCOMPARE(READLN(buf, "\n"), std::string("ab"));
        QCOMPARE(READLN(buf, "\n"), std::string("cd"));
        QCOMPARE(READLN(buf, "\n"), std::string());

        QByteArray crlf("x\r\ny\0z\r\n", 8);
        QBuffer b2(&crlf);
        b2.open(QIODevice::ReadOnly);
        QCOMPARE(READLN(b2), std::string("x"));
        QCOMPARE(READLN(b2), std::string("y"));   // text ends at a zero byte
        // Position 8 shows the rest of the line after the zero byte, through its CR LF, was
        // consumed.
        QCOMPARE(b2.pos(), qint64(8));

        QByteArray longLine(700, 'q');
        QBuffer b3(&longLine);
        b3.open(QIODevice::ReadOnly);
        // A 700-byte line is cut at 600, and the position stays right after the cut.
        QCOMPARE(READLN(b3).size(), std::size_t(600));
        QCOMPARE(b3.pos(), qint64(600));
    }

    void copyFile_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("one byte") << 1;
        // The sizes cover an empty file, a part block, an exact number of 4096-byte blocks and a
        // remainder.
        QTest::newRow("multiple of 4096") << 3 * 4096;
        QTest::newRow("not a multiple") << 10000;
    }
    void copyFile() {
        QFETCH(int, size);
        const QByteArray data = pattern(size);
        writeFile(dir + "src.bin", data);
        // The target starts longer than the short sources, so a copy that did not truncate would
        // leave old bytes behind.
        writeFile(dir + "dst.bin", "previous longer content that must go away");
        std::vector<std::pair<long long, long long>> calls;
        QProgressBar bar;
        QVERIFY(COPYFILE(dir + "src.bin", dir + "dst.bin", &bar, false,
                         [&](long long done, long long total) {
                             calls.push_back({done, total});
                         }));
        QCOMPARE(readFile(dir + "dst.bin"), data);
        // One call per block read plus the final empty read.
        const int blocks = (size + 4095) / 4096;
        // For 10000 bytes that is 3 blocks and 4 calls; for 0 bytes it is one call of (0, 0).
        QCOMPARE(int(calls.size()), blocks + 1);
        QCOMPARE(calls.back(), (std::pair<long long, long long>{size, size}));
        if (size == 0)
            QCOMPARE(calls.front(), (std::pair<long long, long long>{0, 0}));
        // After the copy the bar is back at 0 and hidden.
        QCOMPARE(bar.value(), 0);
        QVERIFY(bar.isHidden());
        QVERIFY(boxes.empty());
    }

    void copyFileFailures() {
        writeFile(dir + "target.bin", "keep me");
        // A missing source leaves the existing target untouched.
        QVERIFY(!COPYFILE(dir + "nosource.bin", dir + "target.bin"));
        QCOMPARE(readFile(dir + "target.bin"), QByteArray("keep me"));
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(boxes[0].text, "Greska pri kopiranju !\n" + dir + "nosource.bin\n" + dir +
                                    "target.bin\nPonovite ...");
        // The fourth argument set to true suppresses the box, so the count stays at 1.
        QVERIFY(!COPYFILE(dir + "nosource.bin", dir + "target.bin", nullptr, true));
        QCOMPARE(boxes.size(), std::size_t(1));   // quiet
        writeFile(dir + "s.bin", "x");
        QVERIFY(!COPYFILE(dir + "s.bin", dir + "missing/t.bin", nullptr, true));
        // Copying a file onto itself must not empty it.
        QVERIFY(!COPYFILE(dir + "s.bin", dir + "s.bin", nullptr, true));
        QCOMPARE(readFile(dir + "s.bin"), QByteArray("x"));
    }

    void matchFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Strings>("masks");
        QTest::addColumn<bool>("listed");
        // MATCH_FILE returns true when the name should be listed, meaning no mask matches;
        // matching is case-sensitive, uses the text after the last dot, and README with no dot is
        // not listed under *.tmp.
        const Strings tmpMask{"*.tmp"};
        QTest::newRow("upper-case extension") << "x.TMP" << tmpMask << false;
        QTest::newRow("extension containing it") << "x.tmp2" << tmpMask << false;
        QTest::newRow("other extension") << "x.txt" << tmpMask << true;
        QTest::newRow("no dot") << "README" << tmpMask << false;
        QTest::newRow("star dot star") << "a.b" << Strings{"*.*"} << false;
        QTest::newRow("star dot") << "a.b" << Strings{"*."} << true;
        QTest::newRow("question marks") << "a.dbf" << Strings{"*.d?f"} << true;
        QTest::newRow("no masks") << "a.b" << Strings{} << true;
        QTest::newRow("last dot counts") << "a.tmp.txt" << tmpMask << true;
    }
    void matchFile() {
        QFETCH(QString, name);
        QFETCH(Strings, masks);
        QFETCH(bool, listed);
        QCOMPARE(MATCH_FILE(name.toStdString(), masks), listed);
    }

    void listingsAndDeletion() {
        const std::string root = dir + "tree/";
        // Both slash styles are accepted, paths are relative to dir, and intermediate folders are
        // created.
        PRAVI_DIR_FULL("tree/b/c/", dir);
        PRAVI_DIR_FULL("tree\\a", dir);
        QVERIFY(QFileInfo(QString::fromStdString(root + "b/c")).isDir());
        QVERIFY(QFileInfo(QString::fromStdString(root + "a")).isDir());
        writeFile(root + "1.txt", "x");
        writeFile(root + "2.tmp", "x");
        writeFile(root + "NODOT", "x");
        writeFile(root + ".hidden.txt", "x");
        writeFile(root + "b/3.txt", "x");
        writeFile(root + "b/c/4.txt", "x");
        QDir().mkdir(QString::fromStdString(root + ".hid"));
        writeFile(root + ".hid/5.txt", "x");
        // A link that leads out of the tree is listed, never entered.
        writeFile(dir + "outside.txt", "x");
        QDir().mkdir(QString::fromStdString(dir + "out"));
        writeFile(dir + "out/6.txt", "x");
        QFile::link(QString::fromStdString(dir + "out"), QString::fromStdString(root + "link"));

        Strings list;
        // The root's entries come first in name order, then each subfolder's entries; *.tmp, NODOT
        // and .hidden.txt are absent, and the link is listed but its target's contents never
        // appear.
        GET_FILES(root, list, {"*.tmp"});
        QCOMPARE(list, (Strings{root + ".hid", root + "1.txt", root + "a", root + "b",
                                root + "link", root + ".hid/5.txt", root + "b/3.txt", root + "b/c",
                                root + "b/c/4.txt"}));
        list.clear();
        // With the fourth argument true, only files appear; NODOT is still left out even with no
        // masks.
        GET_FILES(root, list, {}, true);
        QCOMPARE(list, (Strings{root + "1.txt", root + "2.tmp", root + ".hid/5.txt",
                                root + "b/3.txt", root + "b/c/4.txt"}));

        // With the D attribute the list starts with . and ..; a mask selects only the matching
        // file, and its time text is 8 characters.
        auto entries = DIRECTORY2(root, "D");
        QVERIFY(entries.size() >= 2);
        QCOMPARE(entries[0].cName, std::string("."));   // "." and ".." only with "D"
        entries = DIRECTORY2(root + "*.txt");
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].cName, std::string("1.txt"));
        QCOMPARE(entries[0].nSize, 1LL);
        QCOMPARE(entries[0].cTime.size(), std::size_t(8));
        QVERIFY(!entries[0].dDate.empty());

        // XDEL deletes files under the tree but keeps the folders, the link and NODOT, and does
        // not follow the link into out.
        XDEL(dir + "tree");
        list.clear();
        GET_FILES(root, list);
        QCOMPARE(list,
                 (Strings{root + ".hid", root + "a", root + "b", root + "link", root + "b/c"}));
        QVERIFY(QFile::exists(QString::fromStdString(root + "NODOT")));
        QVERIFY(QFile::exists(QString::fromStdString(dir + "out/6.txt")));

        // BRISI_TMPREZ deletes the listed files and ignores names that do not exist.
        BRISI_TMPREZ({root + "NODOT", root + "never-there.x"});
        QVERIFY(!QFile::exists(QString::fromStdString(root + "NODOT")));
        // An existing file of the name stops a folder creation quietly.
        writeFile(dir + "plain", "x");
        PRAVI_DIR(dir + "plain");
        QVERIFY(QFileInfo(QString::fromStdString(dir + "plain")).isFile());
        // PRAVI_DIR creates one level only, so a missing parent means nothing is made.
        PRAVI_DIR(dir + "missing/deeper");   // silent
        QVERIFY(!QFile::exists(QString::fromStdString(dir + "missing")));
    }

    void waitRun() {
        // WAITRUN returns the exit code, or -1 when the program cannot be started.
        QCOMPARE(WAITRUN("/bin/sh -c \"exit 3\""), 3);
        QCOMPARE(WAITRUN("no-such-program-anywhere x"), -1);
        const std::string marker = dir + "pwned";
        // The shell operators reach echo as plain arguments and are not run, so the marker file is
        // never created.
        QCOMPARE(
            WAITRUN("/bin/echo x; touch " + marker + " && touch " + marker + " | touch " + marker),
            0);
        QVERIFY(!QFile::exists(QString::fromStdString(marker)));
    }

    void runScript() {
        const std::string out = dir + "script-out.txt";
        // IZVRSI_BAT writes the lines to the script with LF endings and runs it; it reports
        // success only for exit status 0 and fails when the script cannot be written.
        QVERIFY(IZVRSI_BAT(dir + "job.sh", {"x=1", "echo \"$x\" > '" + out + "'", "exit 0"}));
        QCOMPARE(readFile(out), QByteArray("1\n"));
        QCOMPARE(readFile(dir + "job.sh"), ("x=1\necho \"$x\" > '" + out + "'\nexit 0\n").c_str());
        QVERIFY(!IZVRSI_BAT(dir + "job.sh", {"exit 4"}));
        QVERIFY(!IZVRSI_BAT(dir + "missing/job.sh", {"true"}));
    }

    void tempFolder() {
        // GETTEMPDIR must return an existing folder ending in a slash.
        const std::string t = GETTEMPDIR();
        QVERIFY(!t.empty());
        QCOMPARE(t.back(), '/');
        QVERIFY(QFileInfo(QString::fromStdString(t)).isDir());
    }
};

int main(int argc, char **argv) {
    // The same binary doubles as the holder child, so the --hold check has to run before
    // QApplication and QTest see the arguments.
    if (argc >= 2 && std::strcmp(argv[1], "--hold") == 0)
        return holdChild(argc, argv);
    // A QApplication is needed because copyFile creates a QProgressBar.
    QApplication app(argc, argv);
    TestFiles t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_files.moc"
