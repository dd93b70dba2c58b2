// The start-up hand-over: which candidate counts as newer, the updater's arguments,
// the publisher check, and a start of the updater that fails.
#include "helper_online.h"
#include "online/sshmode.h"
#include "online/updchk.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

using namespace veldra;

namespace {

// Only the modification time is set, and that is the time the hand-over compares. The file is
// opened read-write because QFileDevice::setFileTime works only on an open file. That mode also
// creates a missing file and leaves an existing one's bytes untouched.
void setStamp(const QString &path, const QDateTime &t) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(t, QFileDevice::FileModificationTime));
}

// A stand-in updater that writes the arguments it was given, one a line.
void installUpdater(const QString &dir) {
    // The script goes into the program folder under the name update. printf '%s\n' writes each
    // argument on its own line, so an argument holding blanks, quotes or a dollar comes back
    // whole.
    const QString p = dir + "/update";
    // The script writes args.tmp first and then renames it to args.txt. waitForArgs waits only for
    // args.txt to exist, so it never reads a half-written list.
    writeFile(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                 "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
    // Adds the owner's run bit to whatever permissions writeFile left. Without that bit the
    // updater cannot be started, which is the case updaterThatCannotStartLetsTheProgramGoOn
    // exercises.
    QFile::setPermissions(p, QFile::permissions(p) | QFile::ExeOwner);
}

// The updater runs as a separate process and may finish after the call under test returns, so this
// polls. It checks at most 250 times, 20 ms apart, which is about five seconds. If args.txt never
// appears the loop just ends, and the caller's comparison with the expected list decides the test.
QStringList waitForArgs(const QString &dir) {
    const QString p = dir + "/args.txt";
    for (int i = 0; i < 250 && !QFile::exists(p); ++i)
        QTest::qWait(20);
    // printf ends every argument with a line feed, so the split leaves one empty item at the end,
    // and that item is dropped. Example: "/c\n/e\n" splits into "/c", "/e", "" and becomes "/c",
    // "/e".
    QStringList out = QString::fromUtf8(readFile(p)).split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

}   // namespace

// Each private slot is one test. A slot ending in _data fills a table, and QtTest runs the slot of
// the same name once for each row of that table.
class TestUpdChk : public QObject {
    Q_OBJECT

private slots:
    // Each row holds two times of day as hh:mm:ss, and hour is the verdict TACNO_SAT must give for
    // the pair. Swapping the two times keeps the verdict. A gap one second short of an hour or one
    // second past it does not count. The row from 23:30 to 00:30 moves the clock by one hour, yet
    // it is expected to be false.
    void exactlyOneHour_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("hour");
        QTest::newRow("one hour") << "10:00:00"
                                  << "11:00:00" << true;
        QTest::newRow("reversed") << "11:00:00"
                                  << "10:00:00" << true;
        QTest::newRow("00:59:59") << "10:00:00"
                                  << "10:59:59" << false;
        QTest::newRow("01:00:01") << "10:00:00"
                                  << "11:00:01" << false;
        QTest::newRow("same") << "10:00:00"
                              << "10:00:00" << false;
        QTest::newRow("across midnight is not") << "23:30:00"
                                                << "00:30:00" << false;
    }
    void exactlyOneHour() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, hour);
        QCOMPARE(TACNO_SAT(a.toStdString(), b.toStdString()), hour);
    }

    // Each path is one argument whatever it holds; of the extra text only its first word.
    void argumentsAsAList_data() {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QStringList>("args");   // empty: the updater would refuse them
        // A single folder name that holds a blank, both kinds of quote, a dollar sign and
        // non-ASCII letters. A shell would split or expand text like this, but it must reach the
        // updater unchanged.
        const QString odd = "/a \"b\" 'c' $d šđ/";
        QTest::newRow("without extra") << "/a b/UPDFTP/veldra"
                                       << "/a b/veldra"
                                       << "" << QStringList{"/a b/UPDFTP/veldra", "/a b/veldra"};
        QTest::newRow("quotes, dollar and Serbian letters")
            << odd + "UPDFTP/veldra" << odd + "veldra"
            << "" << QStringList{odd + "UPDFTP/veldra", odd + "veldra"};
        // Both the candidate and the executable start with a minus here. They must still arrive as
        // plain arguments, exactly as given.
        QTest::newRow("leading minus") << "-reverse/veldra"
                                       << "-style"
                                       << "" << QStringList{"-reverse/veldra", "-style"};
        // In the C++ source this reads /x\"y/veldra, which is a backslash followed by a double
        // quote. Any quoting that treats the backslash as an escape would change it.
        QTest::newRow("a backslash before a quote")
            << "/x\\\"y/veldra"
            << "/x\\veldra"
            << "" << QStringList{"/x\\\"y/veldra", "/x\\veldra"};
        QTest::newRow("one extra word") << "/c"
                                        << "/e"
                                        << "--posle" << QStringList{"/c", "/e", "--posle"};
        // The extra text has leading blanks and a tab between words, and only "prvi" is expected.
        // Blanks and tabs separate the words, and everything after the first word is dropped.
        QTest::newRow("several extra words: the first")
            << "/c"
            << "/e"
            << "  prvi drugi\ttreći" << QStringList{"/c", "/e", "prvi"};
        // Double quotes hold "prvi drugi" together as one word, and the quotes themselves do not
        // reach the updater.
        QTest::newRow("quotes group the first word")
            << "/c"
            << "/e"
            << "\"prvi drugi\" treći" << QStringList{"/c", "/e", "prvi drugi"};
        // Extra text made only of blanks and tabs adds no argument at all.
        QTest::newRow("blank extra") << "/c"
                                     << "/e"
                                     << " \t" << QStringList{"/c", "/e"};
        // An empty candidate path makes updaterArguments return no value. The table marks that
        // with an empty list.
        QTest::newRow("empty candidate") << ""
                                         << "/e"
                                         << "" << QStringList{};
    }
    void argumentsAsAList() {
        QFETCH(QString, candidate);
        QFETCH(QString, exe);
        QFETCH(QString, extra);
        QFETCH(QStringList, args);
        const auto got =
            updaterArguments(candidate.toStdString(), exe.toStdString(), extra.toStdString());
        // has_value must match whether a list is expected. An empty expected list therefore stands
        // for a refusal, not for zero arguments.
        QCOMPARE(got.has_value(), !args.isEmpty());
        QStringList list;
        // When the result is refused, value_or yields an empty vector. The loop then adds nothing,
        // and the list matches the empty expected one.
        for (const std::string &a : got.value_or(std::vector<std::string>{}))
            list << QString::fromStdString(a);
        QCOMPARE(list, args);
    }

    // The whole hand-over with a program folder no text form survives.
    void oddProgramFolderReachesTheUpdaterWhole() {
        // The fixture's program folder name mixes blanks, both kinds of quote, a dollar sign, a
        // word starting with a minus, and non-ASCII letters.
        OnlineFixture fx("a \"b\" 'c' $d -x šđ");
        installUpdater(fx.progDir());
        const QString cand = fx.updDir() + "/veldra";
        writeFile(cand, "x");
        // The manifest is made with the fixture's own key over the same bytes "x" that were
        // written, so the publisher check passes.
        writeFile(cand + ".manifest", fx.key.manifest("x", "2023.01.15"));
        // Only the executable's time is fixed. The candidate keeps the time it was written at, and
        // the test expects that time to count as newer.
        setStamp(fx.exePath(), QDateTime(QDate(2026, 3, 9), QTime(10, 0, 0)));
        // The extra text is two words, but only its first word is expected to arrive, as in
        // argumentsAsAList.
        QVERIFY(PROVERI_NOVU_VERZIJU(fx.updDir().toStdString(), "prvi drugi"));
        // The full paths of the candidate and the executable, odd folder included, must arrive as
        // two whole arguments.
        QCOMPARE(waitForArgs(fx.progDir()), (QStringList{cand, fx.exePath(), "prvi"}));
        // A successful hand-over shows the user no message.
        QVERIFY(fx.messages.empty());
    }

    void handOver_data() {
        QTest::addColumn<qint64>("laterBy");   // seconds the candidate is later than the executable
        QTest::addColumn<bool>("newer");
        // This row is a day later minus two hours, so the clock reads an earlier time of day. It
        // must still count as newer, because the whole instant decides, not the time of day.
        QTest::newRow("a day later, earlier time of day") << qint64(86400 - 7200) << true;
        // Exactly one hour later counts as newer here, and so do the rows one second either side
        // of it. This differs from TACNO_SAT's table, where only the exact hour is true.
        QTest::newRow("exactly one hour later, same day") << qint64(3600) << true;
        QTest::newRow("00:59:59 later") << qint64(3599) << true;
        QTest::newRow("01:00:01 later") << qint64(3601) << true;
        // Equal times are not newer, and neither is a candidate that is older than the executable.
        QTest::newRow("same time") << qint64(0) << false;
        QTest::newRow("executable later") << qint64(-86400) << false;
    }
    void handOver() {
        QFETCH(qint64, laterBy);
        QFETCH(bool, newer);
        // A program folder with blanks and non-ASCII letters, so that paths are tested together
        // with the time rows.
        OnlineFixture fx("prog with blanks šđ");
        installUpdater(fx.progDir());
        const QByteArray exe = "signed new build";
        const QString cand = fx.updDir() + "/veldra";
        writeFile(cand, exe);
        writeFile(cand + ".manifest", fx.key.manifest(exe, "2023.01.15"));
        const QDateTime base(QDate(2026, 3, 10), QTime(10, 0, 0));
        setStamp(fx.exePath(), base);
        // Only the gap between the two stamps varies from row to row, because base is the same in
        // every row.
        setStamp(cand, base.addSecs(laterBy));

        QCOMPARE(PROVERI_NOVU_VERZIJU(fx.updDir().toStdString()), newer);
        if (newer) {
            QCOMPARE(waitForArgs(fx.progDir()), (QStringList{cand, fx.exePath()}));
        } else {
            // When no hand-over is expected, the test waits 100 ms before checking. That gives an
            // updater that was wrongly started time to write args.txt, so its absence means
            // something.
            QTest::qWait(100);
            QVERIFY(!QFile::exists(fx.progDir() + "/args.txt"));
        }
        QVERIFY(fx.messages.empty());
        // The candidate file stays in place in every row, whether or not it was handed over.
        QVERIFY(QFile::exists(cand));
    }

    // One clock: the SSH road's reading of the server's time and the hand-over judge the same
    // two instants alike, on the instants themselves, whatever zone the machine is set to
    // (CTest runs this table again under TZ=UTC and TZ=Europe/Belgrade). A later second is
    // newer, however the civil clock reads the two.
    void oneClock_data() {
        QTest::addColumn<QDateTime>("exe");
        QTest::addColumn<QDateTime>("remote");
        QTest::addColumn<bool>("newer");
        // An ISO text ending in Z gives a UTC instant. Each row therefore means the same two
        // moments whatever zone the machine is set to.
        auto utc = [](const char *text) { return QDateTime::fromString(text, Qt::ISODate); };
        QTest::newRow("winter, across midnight in Belgrade")
            << utc("2026-01-14T22:30:00Z") << utc("2026-01-14T23:30:00Z") << true;
        QTest::newRow("winter, one civil hour across midnight in UTC")
            << utc("2026-01-14T23:30:00Z") << utc("2026-01-15T00:30:00Z") << true;
        QTest::newRow("summer, across midnight in Belgrade")
            << utc("2026-06-10T21:30:00Z") << utc("2026-06-10T22:30:00Z") << true;
        QTest::newRow("summer, one civil hour across midnight in UTC")
            << utc("2026-06-10T23:30:00Z") << utc("2026-06-11T00:30:00Z") << true;
        // The European change moves the clocks at 01:00 UTC. In Belgrade 00:30 UTC reads 01:30 and
        // 01:30 UTC reads 03:30, so one real hour shows as two on the clock. The candidate must
        // still count as newer.
        QTest::newRow("spring change: one hour, two on the clock")
            << utc("2026-03-29T00:30:00Z") << utc("2026-03-29T01:30:00Z") << true;
        QTest::newRow("night of the spring change, one hour")
            << utc("2026-03-28T23:30:00Z") << utc("2026-03-29T00:30:00Z") << true;
        // In Belgrade both 00:30 and 01:30 UTC read 02:30 on the clock, once in summer time and
        // once in winter time. The later instant must still be newer.
        QTest::newRow("autumn change: one hour, the same clock time")
            << utc("2026-10-25T00:30:00Z") << utc("2026-10-25T01:30:00Z") << true;
        QTest::newRow("autumn change: two hours, one on the clock")
            << utc("2026-10-25T00:30:00Z") << utc("2026-10-25T02:30:00Z") << true;
        QTest::newRow("autumn change: 90 minutes, 30 on the clock")
            << utc("2026-10-25T00:00:00Z") << utc("2026-10-25T01:30:00Z") << true;
        QTest::newRow("exactly one hour later, to the second")
            << utc("2026-01-15T10:00:00Z") << utc("2026-01-15T11:00:00Z") << true;
        QTest::newRow("summer, exactly one hour later")
            << utc("2026-07-01T08:15:30Z") << utc("2026-07-01T09:15:30Z") << true;
        // In the repeated hour 00:50 UTC reads 02:50 and 01:20 UTC reads 02:20 in Belgrade. The
        // clock goes back while the instant moves on, and the next row reverses the pair. Only the
        // instant decides the verdict.
        QTest::newRow("repeated autumn hour: 30 minutes later, earlier on the clock")
            << utc("2026-10-25T00:50:00Z") << utc("2026-10-25T01:20:00Z") << true;
        QTest::newRow("repeated autumn hour: 30 minutes earlier, later on the clock")
            << utc("2026-10-25T01:20:00Z") << utc("2026-10-25T00:50:00Z") << false;
        QTest::newRow("same second")
            << utc("2026-01-15T10:00:00Z") << utc("2026-01-15T10:00:00Z") << false;
        QTest::newRow("remote a second earlier")
            << utc("2026-01-15T10:00:00Z") << utc("2026-01-15T09:59:59Z") << false;
        QTest::newRow("a day later, earlier time of day")
            << utc("2026-01-14T12:00:00Z") << utc("2026-01-15T08:00:00Z") << true;
    }
    void oneClock() {
        QFETCH(QDateTime, exe);
        QFETCH(QDateTime, remote);
        QFETCH(bool, newer);
        // The zone is logged so that a failing row can be matched to the TZ run it came from.
        qInfo("machine time zone: %s", QTimeZone::systemTimeZoneId().constData());
        OnlineFixture fx;
        installUpdater(fx.progDir());
        setStamp(fx.exePath(), exe);

        // The SSH road reads the server's time from the transfer log.
        const QString log = fx.progDir() + "/TMPLOG.XML";
        // This is a minimal transfer log with CR LF line ends. It has one file entry named veldra
        // whose modification time is written in UTC, with milliseconds and a trailing Z.
        writeFile(log, "<session>\r\n  <ls>\r\n    <files>\r\n      <file>\r\n"
                       "        <filename value=\"veldra\" />\r\n        <modification value=\"" +
                           remote.toString("yyyy-MM-ddThh:mm:ss.000Z").toLatin1() +
                           "\" />\r\n      </file>\r\n    </files>\r\n  </ls>\r\n</session>\r\n");
        // TREBA_KOPI weighs the logged time against the executable's stamp. It must give the same
        // verdict that the hand-over gives below for the same two instants.
        QCOMPARE(TREBA_KOPI(log.toStdString(), "veldra", fx.exePath().toStdString()), newer);

        // The download keeps the server's time; the hand-over judges it the same way.
        const QString cand = fx.updDir() + "/veldra";
        writeFile(cand, "x");
        writeFile(cand + ".manifest", fx.key.manifest("x", "2023.01.15"));
        // The candidate is stamped with the server's instant, as a download that keeps the server
        // time would be.
        setStamp(cand, remote);
        QCOMPARE(PROVERI_NOVU_VERZIJU(fx.updDir().toStdString()), newer);
        // Two arguments are expected, the candidate and the executable, because no extra text was
        // given.
        if (newer)
            QCOMPARE(waitForArgs(fx.progDir()).size(), 2);
        QVERIFY(fx.messages.empty());
    }

    void extraArgumentReachesTheUpdater() {
        OnlineFixture fx;
        installUpdater(fx.progDir());
        const QString cand = fx.updDir() + "/veldra";
        writeFile(cand, "x");
        writeFile(cand + ".manifest", fx.key.manifest("x", "2023.01.15"));
        setStamp(fx.exePath(), QDateTime(QDate(2026, 3, 9), QTime(10, 0, 0)));
        // A single extra word is passed through unchanged as the third argument.
        QVERIFY(PROVERI_NOVU_VERZIJU(fx.updDir().toStdString(), "--posle"));
        QCOMPARE(waitForArgs(fx.progDir()), (QStringList{cand, fx.exePath(), "--posle"}));
    }

    void mixedCaseExecutableFindsTheLowerCaseDownload() {
        OnlineFixture fx;
        installUpdater(fx.progDir());
        // The running executable's name has a capital letter, while the download waits under the
        // lower-case name.
        const QString exe = fx.progDir() + "/Veldra";
        writeFile(exe, "running");
        // From here on the code under test is given this mixed-case path as the executable's file
        // name.
        setExeFileNameOverride(exe.toStdString());
        const QString cand = fx.updDir() + "/veldra";
        writeFile(cand, "x");
        writeFile(cand + ".manifest", fx.key.manifest("x", "2023.01.15"));
        setStamp(exe, QDateTime(QDate(2026, 3, 9), QTime(10, 0, 0)));
        QVERIFY(PROVERI_NOVU_VERZIJU(fx.updDir().toStdString()));
        // The updater receives the executable's real mixed-case path, not a path built from the
        // candidate's lower-case name.
        QCOMPARE(waitForArgs(fx.progDir()), (QStringList{cand, exe}));
    }

    void nothingWaiting() {
        OnlineFixture fx;
        installUpdater(fx.progDir());
        // With an empty update folder there is nothing to hand over.
        QVERIFY(!PROVERI_NOVU_VERZIJU(fx.updDir().toStdString()));
        // the running executable missing
        writeFile(fx.updDir() + "/veldra", "x");
        // Now a candidate is waiting but the running executable is gone. There is no stamp to
        // compare with, so nothing starts, and the user is again told nothing.
        QFile::remove(fx.exePath());
        QVERIFY(!PROVERI_NOVU_VERZIJU(fx.updDir().toStdString()));
        QVERIFY(fx.messages.empty());
    }

    void failedCheckDeletesTheCandidate_data() {
        QTest::addColumn<int>("kind");
        // The kinds are as follows. Kind 0 writes no manifest at all. Kind 1 signs with a separate
        // TestKey instead of the fixture's key. Kind 2 signs the right bytes and then changes the
        // file. Kind 3 signs the right bytes under the other file name drugi.
        QTest::newRow("unsigned") << 0;
        QTest::newRow("signed by another key") << 1;
        QTest::newRow("changed after signing") << 2;
        QTest::newRow("signed for another file") << 3;
    }
    void failedCheckDeletesTheCandidate() {
        QFETCH(int, kind);
        OnlineFixture fx;
        installUpdater(fx.progDir());
        const QString cand = fx.updDir() + "/veldra";
        writeFile(cand, "new build");
        if (kind == 1)
            writeFile(cand + ".manifest", TestKey().manifest("new build", "2023.01.15"));
        if (kind == 2) {
            writeFile(cand + ".manifest", fx.key.manifest("new build", "2023.01.15"));
            writeFile(cand, "new build, changed");
        }
        if (kind == 3)
            writeFile(cand + ".manifest", fx.key.manifest("new build", "2023.01.15", "drugi"));
        setStamp(fx.exePath(), QDateTime(QDate(2026, 3, 9), QTime(10, 0, 0)));
        QVERIFY(!PROVERI_NOVU_VERZIJU(fx.updDir().toStdString()));
        // A candidate that fails the check is deleted together with its manifest, and the user
        // gets exactly one message.
        QVERIFY(!QFile::exists(cand));
        QVERIFY(!QFile::exists(cand + ".manifest"));
        QCOMPARE(fx.messages,
                 std::vector<std::string>{"Nije ispravno preuzeta nova verzija!\nPonovite..."});
        // The wait gives any updater that was wrongly started time to leave args.txt behind.
        QTest::qWait(100);
        QVERIFY(!QFile::exists(fx.progDir() + "/args.txt"));
    }

    void updaterThatCannotStartLetsTheProgramGoOn_data() {
        QTest::addColumn<QByteArray>("updater");   // empty: none
        QTest::addColumn<bool>("runBit");
        // The rows are as follows. In "missing" there is no updater file. "Without the run bit" is
        // a script that would create args.txt if it ever ran. "Spawn fails" has an interpreter
        // line that points nowhere. "Not a program" is plain text marked executable.
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("without the run bit")
            << QByteArray("#!/bin/sh\ntouch \"$(dirname \"$0\")/args.txt\"\n") << false;
        QTest::newRow("spawn fails") << QByteArray("#!/nonexistent/interpreter\n") << true;
        QTest::newRow("not a program") << QByteArray("plain text, run bit set\n") << true;
    }
    void updaterThatCannotStartLetsTheProgramGoOn() {
        QFETCH(QByteArray, updater);
        QFETCH(bool, runBit);
        OnlineFixture fx;
        // No installUpdater call is made in this test, so an empty row leaves no update file in
        // the program folder.
        if (!updater.isEmpty()) {
            writeFile(fx.progDir() + "/update", updater);
            // The permissions are set outright rather than added to, so the run bit is present
            // only when the row asks for it.
            QFile::setPermissions(fx.progDir() + "/update",
                                  QFile::ReadOwner | QFile::WriteOwner |
                                      (runBit ? QFile::ExeOwner : QFile::Permissions()));
        }
        const QString cand = fx.updDir() + "/veldra";
        writeFile(cand, "x");
        writeFile(cand + ".manifest", fx.key.manifest("x", "2023.01.15"));
        setStamp(fx.exePath(), QDateTime(QDate(2026, 3, 9), QTime(10, 0, 0)));
        // Every row expects false and exactly one message. Only the message's opening is compared,
        // so the rest of its text may vary from row to row.
        QVERIFY(!PROVERI_NOVU_VERZIJU(fx.updDir().toStdString()));
        QCOMPARE(fx.messages.size(), size_t(1));
        QVERIFY2(QString::fromStdString(fx.messages[0])
                     .startsWith("Program za ažuriranje nije moguće pokrenuti:"),
                 fx.messages[0].c_str());
        QVERIFY(fx.opened.empty());   // never through the desktop's opener
        QTest::qWait(100);
        QVERIFY(!QFile::exists(fx.progDir() + "/args.txt"));
        // When only the start failed, the candidate is not deleted.
        QVERIFY(QFile::exists(cand));
    }

    // The updater ran but the candidate is still waiting: the next start does not end again.
    void sameCandidateTwiceHandsOverOnce() {
        OnlineFixture fx;
        installUpdater(fx.progDir());
        const QString cand = fx.updDir() + "/veldra";
        writeFile(cand, "x");
        writeFile(cand + ".manifest", fx.key.manifest("x", "2023.01.15"));
        setStamp(fx.exePath(), QDateTime(QDate(2026, 3, 9), QTime(10, 0, 0)));
        QVERIFY(PROVERI_NOVU_VERZIJU(fx.updDir().toStdString()));
        // The first start hands the candidate over with two arguments and shows no message.
        QCOMPARE(waitForArgs(fx.progDir()).size(), 2);
        QVERIFY(fx.messages.empty());
        // Removing args.txt lets the second start show whether the updater ran again.
        QFile::remove(fx.progDir() + "/args.txt");

        // The same candidate a second time returns false and starts nothing. The single message
        // quotes the manifest's version and contains the candidate's path.
        QVERIFY(!PROVERI_NOVU_VERZIJU(fx.updDir().toStdString()));
        QCOMPARE(fx.messages.size(), size_t(1));
        QVERIFY(QString::fromStdString(fx.messages[0])
                    .startsWith("Nova verzija programa (2023.01.15) nije instalirana."));
        QVERIFY(QString::fromStdString(fx.messages[0]).contains(cand));
        QTest::qWait(100);
        QVERIFY(!QFile::exists(fx.progDir() + "/args.txt"));

        // a new download is a new candidate
        writeFile(cand, "y");
        // With both the bytes and the manifest's version changed, the candidate is handed over
        // again.
        writeFile(cand + ".manifest", fx.key.manifest("y", "2023.01.16"));
        QVERIFY(PROVERI_NOVU_VERZIJU(fx.updDir().toStdString()));
    }

    void badCandidatesAreRefused_data() {
        QTest::addColumn<int>("kind");
        // The kinds are as follows. In 0 the candidate and its manifest are links to a valid pair
        // outside. In 1 a folder takes the candidate's name. In 2 an empty file has a manifest
        // signed for empty bytes. In 3 the update folder itself is a link to the outside folder.
        // In 4 a signed build carries an earlier version.
        QTest::newRow("symbolic link") << 0;
        QTest::newRow("folder") << 1;
        QTest::newRow("empty file") << 2;
        QTest::newRow("update folder is a link out") << 3;
        QTest::newRow("older genuine build") << 4;
    }
    void badCandidatesAreRefused() {
        QFETCH(int, kind);
        OnlineFixture fx;
        installUpdater(fx.progDir());
        // The outside folder holds a pair signed with the fixture's key. For kinds 0 and 3, a
        // refusal therefore comes from what the entries are, not from a bad signature.
        QTemporaryDir outside;
        const QString cand = fx.updDir() + "/veldra";
        const QString real = outside.path() + "/veldra";
        writeFile(real, "x");
        writeFile(real + ".manifest", fx.key.manifest("x", "2023.01.15"));
        if (kind == 0) {
            QVERIFY(QFile::link(real, cand));
            QVERIFY(QFile::link(real + ".manifest", cand + ".manifest"));
        } else if (kind == 1) {
            QVERIFY(QDir().mkpath(cand));
        } else if (kind == 2) {
            writeFile(cand, "");
            writeFile(cand + ".manifest", fx.key.manifest("", "2023.01.15"));
        } else if (kind == 3) {
            // The update folder must be removed first, because QFile::link returns false when the
            // link name already exists.
            QVERIFY(QDir(fx.updDir()).removeRecursively());
            QVERIFY(QFile::link(outside.path(), fx.updDir()));
        } else {
            writeFile(cand, "old");
            writeFile(cand + ".manifest", fx.key.manifest("old", "2021.01.01"));
        }
        setStamp(fx.exePath(), QDateTime(QDate(2026, 3, 9), QTime(10, 0, 0)));
        QVERIFY(!PROVERI_NOVU_VERZIJU(fx.updDir().toStdString()));
        QTest::qWait(100);
        QVERIFY(!QFile::exists(fx.progDir() + "/args.txt"));
        QCOMPARE(readFile(real), QByteArray("x"));   // nothing outside touched
        QCOMPARE(readFile(real + ".manifest"), fx.key.manifest("x", "2023.01.15"));
        if (kind == 0) {
            // the links themselves are gone, and the user is told once
            QVERIFY(!QFileInfo(cand).isSymLink() && !QFileInfo(cand + ".manifest").isSymLink());
            // Only the link case is checked for the single message. The other kinds leave
            // fx.messages unchecked.
            QCOMPARE(fx.messages,
                     std::vector<std::string>{"Nije ispravno preuzeta nova verzija!\nPonovite..."});
        }
    }
};

QTEST_MAIN(TestUpdChk)
#include "tst_updchk.moc"
