// Platform layer: command-line splitting and process start, share-mode locks across
// processes, the INI reader/writer, folders.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include "platform/apppath.h"
#include "platform/fileaccess.h"
#include "platform/filelock.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/sharedfolder.h"
#include "platform/tempdir.h"
#include "test_files.h"

using namespace veldra::platform;
using Strings = std::vector<std::string>;
Q_DECLARE_METATYPE(Strings)

namespace {

// Child mode: hold the files named on the command line until stdin closes.
int holdChild(int argc, char **argv) {
    // argv[2] chooses the lock kind: "excl" means exclusive and any other word means shared. The
    // files start at argv[3], so with argc == 3 nothing is held.
    LockKind kind = std::strcmp(argv[2], "excl") == 0 ? LockKind::Exclusive : LockKind::Shared;
    std::vector<HeldFile> held;
    for (int i = 3; i < argc; ++i) {
        HeldFile f;
        // On failure the child prints "fail <path>" and exits with 2; holder() then sees no
        // "ready" line and returns null.
        if (!f.open(argv[i], ReadWrite, kind)) {
            std::cout << "fail " << argv[i] << std::endl;
            return 2;
        }
        // The files stay in the vector so their locks last until this function returns.
        held.push_back(std::move(f));
    }
    // std::endl flushes, so the parent sees "ready" only once every lock is in place.
    std::cout << "ready" << std::endl;
    std::string line;
    // getline blocks until the parent closes our stdin in stop(). Returning then destroys `held`
    // and lets go of the files.
    std::getline(std::cin, line);
    return 0;
}

// Child mode: a caller of runWithDeadline whose program, a shell that hands its place to
// sleep, writes its process id into the file named.
int deadlineCallerChild(const char *pidFile) {
    const std::string f = pidFile;
    // The shell writes its pid under a temporary name and renames it, so the parent never reads a
    // half-written file. exec keeps the pid for sleep, so the file names the running program. With
    // a 240 s deadline, only the caller's death can end it within the test.
    return runWithDeadline(
        {"/bin/sh", "-c",
         "echo $$ > '" + f + ".tmp' && mv '" + f + ".tmp' '" + f + "' && exec sleep 120"},
        {}, 240000);
}

// Whether the process runs (a zombie waiting to be reaped does not).
bool running(const QByteArray &pid) {
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state letter comes two characters after the last ')', because the name in parentheses
    // may itself contain ')' or blanks. In "123 (sleep) S ...", close is 10 and text[12] is 'S'. Z
    // and X count as not running.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

}   // namespace

class TestPlatform : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Every path below is built as dir() + name, so the trailing slash is needed.
    std::string dir() const { return tmp.path().toStdString() + "/"; }

    // Starts a second process of ours that holds the files; it lets go when stopped.
    std::unique_ptr<QProcess> holder(const QStringList &files, bool exclusive) {
        // The child is this same test binary started in --hold mode. holder() waits up to 10 s for
        // its first output and returns null unless that line begins with "ready".
        auto p = std::make_unique<QProcess>();
        p->start(QCoreApplication::applicationFilePath(),
                 QStringList{"--hold", exclusive ? "excl" : "shared"} + files);
        if (!p->waitForStarted() || !p->waitForReadyRead(10000))
            return nullptr;
        if (!p->readLine().startsWith("ready"))
            return nullptr;
        return p;
    }
    // Closing the child's stdin ends its getline, so it exits and its holds go away; the wait is
    // bounded at 5 s.
    static void stop(QProcess &p) {
        p.closeWriteChannel();
        p.waitForFinished(5000);
    }

private slots:
    // All paths in the test functions lie under tmp, so nothing can run without it.
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // What is made in a folder its group may write is the group's to write, whatever the
    // umask; in a private folder it stays as the umask makes it.
    void sharedFolderRights_data() {
        // With umask 077, a create gives files 0600 and folders 0700. Where the folder lets its
        // group write, the rows expect 0660 and 0770 instead, with the set-group-id bit carried
        // over to the subfolder (02770). A group that may only read gets nothing extra.
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("subfolderMode");
        QTest::newRow("set-group-id group folder") << 02770 << 0660 << 02770;
        QTest::newRow("group folder") << 0770 << 0660 << 0770;
        QTest::newRow("private folder") << 0700 << 0600 << 0700;
        QTest::newRow("group may only read") << 0750 << 0600 << 0700;
    }
    void sharedFolderRights() {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QFETCH(int, subfolderMode);
        // The folder name carries the mode in octal, for example deljeno2770, so the rows never
        // share a folder.
        const std::string folder =
            tmp.filePath(QString("deljeno%1").arg(folderMode, 0, 8)).toStdString();
        QCOMPARE(::mkdir(folder.c_str(), 0700), 0);
        // chmod sets the exact mode after mkdir, since a mode given to mkdir would be cut by the
        // umask.
        QCOMPARE(::chmod(folder.c_str(), mode_t(folderMode)), 0);
        // A 077 umask strips every group and other bit, so any group rights seen later come from
        // the code under test. The old mask is restored before the first check can return early.
        const mode_t oldMask = ::umask(077);
        HeldFile f;
        const bool made = f.open(folder + "/FISKALNI.DBF", ReadWrite | Create, LockKind::Shared);
        const bool dirMade = ::mkdir((folder + "/VELDBAZE").c_str(), 0777) == 0;
        ::umask(oldMask);
        QVERIFY(made && dirMade);
        // The subfolder was made with a plain mkdir, so its group rights can only come from this
        // call.
        QVERIFY(shareWithFolderGroup(folder + "/VELDBAZE"));
        struct stat st {};
        QCOMPARE(::stat((folder + "/FISKALNI.DBF").c_str(), &st), 0);
        // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file-type
        // bits.
        QCOMPARE(int(st.st_mode & 07777), fileMode);
        QCOMPARE(::stat((folder + "/VELDBAZE").c_str(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), subfolderMode);
        // An existing file opened again keeps the rights it was given.
        f.close();
        QCOMPARE(::chmod((folder + "/FISKALNI.DBF").c_str(), 0600), 0);
        QVERIFY(f.open(folder + "/FISKALNI.DBF", ReadWrite | Create, LockKind::Shared));
        QCOMPARE(::stat((folder + "/FISKALNI.DBF").c_str(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0600);
    }

    // The rows give the splitting rules. Blanks and tabs separate words. Quotes group text, are
    // removed and may sit inside a word. A backslash before a quote makes the quote literal.
    // Backslashes not followed by a quote stay as they are. A doubled quote inside quotes gives
    // one quote. In a\\"b c", two backslashes become one and the quote still opens a group: a\b c.
    void commandLineSplitting_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Strings>("args");
        QTest::newRow("plain") << "prog a b" << Strings{"prog", "a", "b"};
        QTest::newRow("runs of blanks and tabs") << "  prog \t a  " << Strings{"prog", "a"};
        QTest::newRow("quoted blank") << R"("/A B/prog" "x y")" << Strings{"/A B/prog", "x y"};
        QTest::newRow("quote inside word") << R"(a"b c"d)" << Strings{"ab cd"};
        QTest::newRow("empty quoted") << R"(prog "")" << Strings{"prog", ""};
        QTest::newRow("escaped quote") << R"(prog a\"b)" << Strings{"prog", "a\"b"};
        QTest::newRow("even backslashes") << R"(prog a\\"b c")" << Strings{"prog", "a\\b c"};
        QTest::newRow("literal backslashes") << R"(prog a\b\\c)" << Strings{"prog", "a\\b\\\\c"};
        QTest::newRow("doubled quote in quotes") << R"(prog "a""b")" << Strings{"prog", "a\"b"};
        // Shell symbols come out as plain argument text and are never interpreted.
        QTest::newRow("shell text is argument text")
            << "echo x; rm -rf / | cat $(id) `id`"
            << Strings{"echo", "x;", "rm", "-rf", "/", "|", "cat", "$(id)", "`id`"};
        QTest::newRow("empty") << "" << Strings{};
    }
    void commandLineSplitting() {
        QFETCH(QString, line);
        QFETCH(Strings, args);
        QCOMPARE(veldra::platform::splitCommandLine(line.toStdString()), args);
    }

    // A normal exit returns its code. A program that cannot start, or an empty line, gives -1.
    // Death by a signal gives 128 plus the signal number, so 137 for kill -9. The string form
    // looks "true" up in PATH.
    void runAndWaitExitCodes() {
        QCOMPARE(runAndWait(Strings{"/bin/sh", "-c", "exit 7"}), 7);
        QCOMPARE(runAndWait("true"), 0);   // looked up in PATH
        QCOMPARE(runAndWait("/no/such/program arg"), -1);
        QCOMPARE(runAndWait(""), -1);
        QCOMPARE(runAndWait(Strings{"/bin/sh", "-c", "kill -9 $$"}), 128 + 9);
    }

    // The extra environment reaches the child only; past the deadline the child and what it
    // started are killed.
    void runWithDeadlineEnvironmentAndKill() {
        // KEEP is inherited. DROP is set in the parent but listed without '=', so the child loses
        // it, and ${VAR-unset} tells an unset variable from an empty one. NEW keeps its blank: the
        // output must be "kept|unset|a b".
        qputenv("VELDRA_TST_KEEP", "kept");
        qputenv("VELDRA_TST_DROP", "outside");
        const std::string out = dir() + "env.txt";
        QCOMPARE(runWithDeadline(
                     Strings{"/bin/sh", "-c",
                             "printf '%s|%s|%s' \"$VELDRA_TST_KEEP\" \"${VELDRA_TST_DROP-unset}\" "
                             "\"$VELDRA_TST_NEW\" > " +
                                 out},
                     Strings{"VELDRA_TST_NEW=a b", "VELDRA_TST_DROP"}, 10000),
                 0);
        QFile f(QString::fromStdString(out));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("kept|unset|a b"));
        // The extra environment must not leak back into the test process.
        QVERIFY(qgetenv("VELDRA_TST_NEW").isEmpty());

        const std::string late = dir() + "late";
        QElapsedTimer t;
        t.start();
        // After 300 ms, runWithDeadline must return -2. The background subshell would touch `late`
        // at 2 s; since no file exists after 2.5 s, the whole group was killed, not just sh.
        QCOMPARE(runWithDeadline(
                     Strings{"/bin/sh", "-c", "(sleep 2; touch " + late + ") & sleep 30"}, {}, 300),
                 -2);
        QVERIFY(t.elapsed() < 5000);
        QTest::qWait(2500);
        QVERIFY(!QFile::exists(QString::fromStdString(late)));
    }

    // A caller killed outright while it waits: its program does not run on alone, also after
    // the shell that started it handed its place to another program.
    void runWithDeadlineEndsWithItsCaller() {
        const QString pidFile = QString::fromStdString(dir() + "program.pid");
        QProcess caller;
        caller.start(QCoreApplication::applicationFilePath(), {"--deadline-caller", pidFile});
        QVERIFY(caller.waitForStarted());
        // The rename makes the file appear complete, and waiting up to 30 s covers a slow start of
        // the caller.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 30000);
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray pid = f.readAll().trimmed();
        // The program must be running before the kill, so the later check is about this pid
        // ending.
        QVERIFY(running(pid));
        // SIGKILL gives the caller no chance to act, so only what it arranged before waiting can
        // end the sleep. Within 5 s, the sleep must be gone or only a zombie.
        caller.kill();
        QVERIFY(caller.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!running(pid), 5000);
    }

    void noShellEverSeesACommandLine() {
        const std::string marker = dir() + "pwned";
        std::string out;
        // Every shell trick stays text handed to echo.
        QCOMPARE(runAndCapture(veldra::platform::splitCommandLine("/bin/echo a; touch " + marker +
                                                                  " && touch " + marker +
                                                                  " $(touch " + marker + ")"),
                               out),
                 0);
        QVERIFY(!QFile::exists(QString::fromStdString(marker)));
        QVERIFY(out.find("a; touch") == 0);
    }

    // The hold follows the child from start to stop: free, held by the child, free again.
    void holdAcrossProcesses() {
        const QString path = tmp.filePath("held.pdf");
        QVERIFY(writeFile(path, "x"));
        QVERIFY(!isHeldByOther(path.toStdString()));
        auto child = holder({path}, false);
        QVERIFY(child);
        QVERIFY(isHeldByOther(path.toStdString()));
        HeldFile f;
        QVERIFY(!f.open(path.toStdString(), ReadWrite, LockKind::Exclusive));
        // A refused open reports EAGAIN through error().
        QCOMPARE(f.error(), EAGAIN);
        // A read with a shared hold is granted next to the child's shared hold.
        QVERIFY(f.open(path.toStdString(), Read, LockKind::Shared));   // shared beside shared
        f.close();
        stop(*child);
        QVERIFY(!isHeldByOther(path.toStdString()));
        QVERIFY(f.open(path.toStdString(), ReadWrite, LockKind::Exclusive));
    }

    // Holds belong to each open description, so two opens within the same process conflict just as
    // two processes do.
    void holdWithinOneProcess() {
        const std::string path = dir() + "same.dbf";
        HeldFile a, b;
        QVERIFY(a.open(path, ReadWrite | Create, LockKind::Exclusive));
        // A second open of our own is another description and conflicts too.
        QVERIFY(!b.open(path, ReadWrite, LockKind::Shared));
        // isHeldByOther reports true even though the holder is this same process.
        QVERIFY(isHeldByOther(path));
        // Record and append bytes stay free for other descriptors while the file is held.
        HeldFile c;
        QVERIFY(c.open(path, ReadWrite, LockKind::Exclusive) == false);
        int fd2 = -1;
        {
            QFile raw(QString::fromStdString(path));
            QVERIFY(raw.open(QIODevice::ReadWrite));
            fd2 = raw.handle();
            // Single bytes near 0x7FFFFFFE can still be locked while the whole file is held. a
            // takes 0x7FFFFFFD; fd2, another description, is Busy on that byte but Ok on
            // 0x7FFFFFFC, and gets 0x7FFFFFFD once a unlocks it.
            QCOMPARE(lockRange(a.fd(), 0x7FFFFFFE - 1, 1, LockKind::Exclusive), LockResult::Ok);
            QCOMPARE(lockRange(fd2, 0x7FFFFFFE - 1, 1, LockKind::Exclusive), LockResult::Busy);
            QCOMPARE(lockRange(fd2, 0x7FFFFFFE - 2, 1, LockKind::Exclusive), LockResult::Ok);
            QVERIFY(unlockRange(a.fd(), 0x7FFFFFFE - 1, 1));
            QCOMPARE(lockRange(fd2, 0x7FFFFFFE - 1, 1, LockKind::Exclusive), LockResult::Ok);
        }
        a.close();
        // Once a is closed, no one holds the file anymore.
        QVERIFY(!isHeldByOther(path));
    }

    // A lock another description keeps is waited for at most the given time, and granted as
    // soon as it is let go within it.
    void boundedLockWait() {
        // a and b both hold the file shared, and a then locks byte 0x7FFFFFFE exclusively. A 300
        // ms wait by b must give Busy after at least 250 ms. A 0 ms wait gives Busy at once. A
        // release after 100 ms must let a 5000 ms wait succeed well under 1.5 s.
        const std::string path = dir() + "bounded.dbf";
        HeldFile a, b;
        QVERIFY(a.open(path, ReadWrite | Create, LockKind::Shared));
        QVERIFY(b.open(path, ReadWrite, LockKind::Shared));
        const std::int64_t byte = 0x7FFFFFFE;
        QCOMPARE(lockRange(a.fd(), byte, 1, LockKind::Exclusive), LockResult::Ok);
        QElapsedTimer t;
        t.start();
        QCOMPARE(lockRangeWithin(b.fd(), byte, 1, LockKind::Shared, 300), LockResult::Busy);
        QVERIFY2(t.elapsed() >= 250 && t.elapsed() < 2000,
                 qPrintable(QString::number(t.elapsed())));
        QCOMPARE(lockRangeWithin(b.fd(), byte, 1, LockKind::Exclusive, 0), LockResult::Busy);
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            unlockRange(a.fd(), byte, 1);
        });
        t.restart();
        QCOMPARE(lockRangeWithin(b.fd(), byte, 1, LockKind::Exclusive, 5000), LockResult::Ok);
        release.join();
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        // b now has the byte exclusively, so a is turned away in its turn.
        QCOMPARE(lockRange(a.fd(), byte, 1, LockKind::Shared), LockResult::Busy);
    }

    // A write past the file-size limit fails (EFBIG) instead of ending the process.
    void writePastFileSizeLimit() {
        // The size limit is applied in a child process so the test runner keeps its own. A normal
        // exit with 0 shows the write failed without the process being ended.
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {"--write-past-limit", QString::fromStdString(dir() + "limit.bin")});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    void truncateOnlyAfterTheHold() {
        const std::string path = dir() + "keep.txt";
        QVERIFY(writeFile(QString::fromStdString(path), "precious"));
        HeldFile holder;
        QVERIFY(holder.open(path, Read, LockKind::Shared));
        HeldFile writer;
        // The truncating open must fail against the shared hold before it cuts anything, so
        // "precious" survives.
        QVERIFY(!writer.open(path, Write | Truncate, LockKind::Exclusive));
        QCOMPARE(readFile(QString::fromStdString(path)), QByteArray("precious"));
    }

    void profileReadsAndLists() {
        const QString path = tmp.filePath("read.ini");
        // Section and key names match regardless of case, and values are trimmed. The first
        // [Setup] wins over the later [setup]. Text before any section, comment lines, lines
        // without '=' and keys with empty names are ignored.
        QVERIFY(writeFile(path, "junk before sections\r\n"
                                "[Setup]\r\n"
                                "  APLIK_PATH =  /data/x  \r\n"
                                "; comment=not a key\r\n"
                                "broken line without equals\r\n"
                                "=no name\r\n"
                                "Empty=\r\n"
                                "[setup]\r\n"
                                "APLIK_PATH=second wins never\r\n"
                                "[Config\r\n"
                                "STYLE=Fusion"));
        std::string out;
        const std::string p = path.toStdString();
        QCOMPARE(getProfileString("SETUP", "aplik_path", "def", out, 1024, p), std::size_t(7));
        QCOMPARE(out, std::string("/data/x"));
        // A key that is present but empty returns 0 and an empty value; the default is not used.
        QCOMPARE(getProfileString("Setup", "Empty", "def", out, 1024, p), std::size_t(0));
        // A missing key copies the default and returns its length, 3.
        QCOMPARE(getProfileString("Setup", "missing", "def", out, 1024, p), std::size_t(3));
        QCOMPARE(out, std::string("def"));
        // An unclosed bracket still names its section; a last line without a line end counts.
        QCOMPARE(getProfileString("Config", "STYLE", "", out, 1024, p), std::size_t(6));
        // With no key, the section's key names are returned, each ended by a NUL.
        // "APLIK_PATH\0Empty\0" is 17 bytes, and the count of 16 leaves out the last NUL.
        QCOMPARE(getProfileString("Setup", std::nullopt, "", out, 1024, p), std::size_t(16));
        QCOMPARE(out, std::string("APLIK_PATH\0Empty\0", 17));
        // With no section, the section names are listed. The repeated [setup] does not appear
        // again, so "Setup\0Config\0" is 13 bytes and the count is 12.
        QCOMPARE(getProfileString(std::nullopt, std::nullopt, "", out, 1024, p), std::size_t(12));
        QCOMPARE(out, std::string("Setup\0Config\0", 13));
        QCOMPARE(getProfileString("Setup", "x", "d", out, 1024, "/no/such/file.ini"),
                 std::size_t(1));
        // A size of 4 leaves room for three characters plus the end, so "/da" comes back with a
        // count of 3.
        QCOMPARE(getProfileString("Setup", "APLIK_PATH", "", out, 4, p), std::size_t(3));
        QCOMPARE(out, std::string("/da"));
    }

    // A value in one pair of enclosing quotes reads without them; writes keep the text as given.
    void profileQuotes_data() {
        // Only one pair of the same quote at both ends is stripped. A lone quote, mixed quotes or
        // a quote inside stays. With "a"b", the outer pair goes and the inner quote remains.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("double pair") << QByteArray("\"a b\"") << "a b";
        QTest::newRow("single pair") << QByteArray("'a b'") << "a b";
        QTest::newRow("opening only") << QByteArray("\"a") << "\"a";
        QTest::newRow("closing only") << QByteArray("a\"") << "a\"";
        QTest::newRow("empty pair") << QByteArray("\"\"") << "";
        QTest::newRow("quote inside") << QByteArray("\"a\"b\"") << "a\"b";
        QTest::newRow("mixed pair") << QByteArray("'a b\"") << "'a b\"";
        QTest::newRow("path with blank") << QByteArray("\"/srv/data dir/\"") << "/srv/data dir/";
    }
    void profileQuotes() {
        QFETCH(QByteArray, stored);
        QFETCH(QString, read);
        const std::string p = dir() + "quotes.ini";
        QVERIFY(writeFile(QString::fromStdString(p), "[Setup]\r\nAPLIK_PATH=" + stored + "\r\n"));
        std::string out;
        getProfileString("Setup", "APLIK_PATH", "def", out, 1024, p);
        QCOMPARE(QString::fromStdString(out), read);
        // Writing the stored text back must reproduce the file byte for byte, keeping CRLF and
        // adding or removing no quotes.
        QVERIFY(writeProfileString("Setup", "APLIK_PATH", stored.toStdString(), p));
        QCOMPARE(readFile(QString::fromStdString(p)), "[Setup]\r\nAPLIK_PATH=" + stored + "\r\n");
    }

    void profileWriteRefusesInjection() {
        const std::string p = dir() + "inject.ini";
        // Each call would break the file's structure: a line break in the value or the key, ']' in
        // the section or '=' in the key. All four must be refused before any file is created.
        QVERIFY(!writeProfileString("S", "k", "v\r\n[Evil]\r\nx=1", p));
        QVERIFY(!writeProfileString("S]x", "k", "v", p));
        QVERIFY(!writeProfileString("S", "k=x", "v", p));
        QVERIFY(!writeProfileString("S", "k\nx", "v", p));
        QVERIFY(!QFile::exists(QString::fromStdString(p)));
    }

    void profileWriteInMissingOrReadOnlyFolder() {
        QVERIFY(!writeProfileString("S", "k", "v", dir() + "missing/x.ini"));
        const QString ro = tmp.filePath("ro");
        QVERIFY(QDir().mkdir(ro));
        QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner);
        // With rights that ignore folder permissions, the folder would stay writable, so it is
        // restored and the check is skipped.
        if (QFileInfo(ro).isWritable()) {
            QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("running with rights that ignore folder permissions");
        }
        QVERIFY(!writeProfileString("S", "k", "v", (ro + "/x.ini").toStdString()));
        std::string out;
        // A file that cannot be read gives the default "d", length 1.
        QCOMPARE(getProfileString("S", "k", "d", out, 1024, (ro + "/x.ini").toStdString()),
                 std::size_t(1));
        QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void folders() {
        // folderOf keeps everything up to and including the last slash, and gives an empty string
        // when there is no slash.
        QCOMPARE(folderOf("/A B/prog"), std::string("/A B/"));
        QCOMPARE(folderOf("prog"), std::string());
        QCOMPARE(executablePath(), QCoreApplication::applicationFilePath().toStdString());
        QCOMPARE(programFolder(), QCoreApplication::applicationDirPath().toStdString() + "/");
        // The override is returned with a slash added; an empty override goes back to the
        // executable's folder.
        setProgramFolderOverride(dir() + "x");
        QCOMPARE(programFolder(), dir() + "x/");
        setProgramFolderOverride({});
        QCOMPARE(programFolder(), QCoreApplication::applicationDirPath().toStdString() + "/");

        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        // tempFolder uses TMPDIR with a slash added when that folder exists, and otherwise uses
        // /tmp/. TMPDIR is put back afterwards, or removed if it was never set.
        QCOMPARE(tempFolder(), dir());
        qputenv("TMPDIR", "/no/such/folder");
        QCOMPARE(tempFolder(), std::string("/tmp/"));
        if (saved.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", saved);
    }

    // What the shell opener asks before it hands a path on: a link counts as its target.
    void pathExistsFollowsLinks_data() {
        QTest::addColumn<QString>("name");   // in the test folder; empty: the empty path
        QTest::addColumn<bool>("exists");
        QTest::newRow("file") << "postoji.pdf" << true;
        QTest::newRow("folder") << "fascikla" << true;
        QTest::newRow("missing") << "nema.pdf" << false;
        QTest::newRow("link to file") << "veza.pdf" << true;
        QTest::newRow("dangling link") << "prazna veza.pdf" << false;
        QTest::newRow("under a file") << "postoji.pdf/x" << false;
        QTest::newRow("empty path") << "" << false;
    }
    void pathExistsFollowsLinks() {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        const QString base = tmp.filePath("postojanje");
        // The folder is rebuilt for every row, because QFile::link fails when the link already
        // exists.
        QDir(base).removeRecursively();
        QVERIFY(QDir().mkpath(base + "/fascikla"));
        QVERIFY(writeFile(base + "/postoji.pdf", "%PDF"));
        QVERIFY(QFile::link(base + "/postoji.pdf", base + "/veza.pdf"));
        QVERIFY(QFile::link(base + "/nestalo.pdf", base + "/prazna veza.pdf"));
        const std::string path = name.isEmpty() ? std::string() : (base + "/" + name).toStdString();
        // Links count as their targets: a dangling link, a path under a file and the empty path
        // all give false.
        QCOMPARE(pathExists(path), exists);
    }
};

// Child: under a file-size limit of 64 KiB, writes 100 KiB through a held file. Exit 0 when
// the write failed with EFBIG and the process lived on to say so.
int writePastLimitChild(const char *path) {
    // The soft and hard limits are both 64 KiB. Exit codes 3 to 6 show which step went wrong.
    struct rlimit lim = {65536, 65536};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
        return 3;
    HeldFile f;
    if (!f.open(path, ReadWrite | Create, LockKind::Exclusive))
        return 4;
    std::string block(100 * 1024, 'x');
    // The whole 100 KiB write must return -1, not a short count, and errno must be EFBIG
    // afterwards.
    if (f.pwrite(block.data(), (long long)block.size(), 0) != -1)
        return 5;
    return errno == EFBIG ? 0 : 6;
}

int main(int argc, char **argv) {
    // Child modes are checked before QCoreApplication and qExec, so a child run executes none of
    // the test functions.
    if (argc >= 3 && std::strcmp(argv[1], "--hold") == 0)
        return holdChild(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--write-past-limit") == 0)
        return writePastLimitChild(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--deadline-caller") == 0)
        return deadlineCallerChild(argv[2]);
    QCoreApplication app(argc, argv);
    TestPlatform t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_platform.moc"
