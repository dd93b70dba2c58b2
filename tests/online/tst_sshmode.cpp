// The SSH road of the start-up hand-over: splitting the argument, the scripts and the batch
// file, the log reading and time conversion, the bound on the whole road, and the whole road
// against a real OpenSSH server with the console transfer program.
#include "helper_online.h"
#include "helper_sshd.h"
#include "online/sshmode.h"
#include "online/updchk.h"
#include "transfer/script.h"

#include "base/ini.h"
#include "ui/frame.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace veldra;

namespace {

const QByteArray kCrLf = "\r\n";
// The version signed into every manifest that Road::publish writes.
const QString kNewVersion = "2099.01.15";

// Comment lines and plain commands of the scripts are padded with blanks to 65 characters before
// CR LF; for example "close" gets 60 blanks.
QByteArray padded(const QByteArray &text) {
    return text + QByteArray(65 - text.size(), ' ') + kCrLf;
}

// The file must be opened for writing for setFileTime to succeed; a failing QVERIFY here returns
// from this helper, and the test records the failure.
void setStamp(const QString &path, const QDateTime &t) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(t, QFileDevice::FileModificationTime));
}

// Writes a sh script and adds owner execute permission so it can be started directly.
void makeProgram(const QString &path, const QByteArray &shellText) {
    writeFile(path, "#!/bin/sh\n" + shellText);
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
}

// The updater stand-in writes the arguments it was given, one a line.
void installUpdater(const QString &dir) {
    // The arguments are written to args.tmp and then renamed, so waitForArgs never reads a
    // half-written args.txt.
    makeProgram(dir + "/update",
                "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
}

// Polls for up to 250 × 20 ms = 5 s, then splits the file at newlines and drops the empty entry
// the final newline leaves.
QStringList waitForArgs(const QString &dir) {
    const QString p = dir + "/args.txt";
    for (int i = 0; i < 250 && !QFile::exists(p); ++i)
        QTest::qWait(20);
    QStringList out = QString::fromUtf8(readFile(p)).split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

void installTransferProgram(const QString &dir) {
    // Any earlier target is removed first because QFile::copy does not overwrite an existing file.
    const QString target = dir + "/winscp";
    QFile::remove(target);
    QVERIFY(QFile::copy(VELDRA_BUILD_DIR "/bin/winscp", target));
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
}

// Every entry of a folder, hidden ones and those of its subfolders included, with its size
// and modification time: what "the folder as it was" means.
QStringList snapshot(const QString &dir) {
    QStringList out;
    // Paths are taken relative to dir with size and modification time in ms, and the list is
    // sorted. Adding, removing or rewriting any entry, or changing any modification time, makes
    // two snapshots differ regardless of iteration order.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        out << fi.filePath().mid(dir.size()) + " " + QString::number(fi.size()) + " " +
                   QString::number(fi.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

// Processes whose command line names the folder: what a road left running there.
QStringList processesIn(const QString &folder) {
    QStringList out;
    // Non-numeric /proc entries give 0 from toInt and are skipped, as is this test process.
    // cmdline arguments are NUL-separated and turned into blanks before the folder is looked for.
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        if (pid.toInt() <= 0 || pid.toInt() == QCoreApplication::applicationPid())
            continue;
        QByteArray cmd = readFile("/proc/" + pid + "/cmdline");
        cmd.replace('\0', ' ');
        if (cmd.contains(folder.toUtf8()))
            out << pid + ": " + QString::fromUtf8(cmd);
    }
    return out;
}

// A listening socket that accepts and never answers.
struct SilentListener {
    // -1 until the socket is made; the destructor closes it.
    int fd = -1;
    // Stays 0 if bind, listen or getsockname fails.
    int port = 0;
    SilentListener();
    ~SilentListener();
};

}   // namespace

// Binds loopback port 0 so the kernel picks a free port, and reads that port back with
// getsockname. Connections are accepted into the backlog of 8, but nothing ever reads or writes,
// so a client waits until its own limits end it.
SilentListener::SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
}

SilentListener::~SilentListener() { ::close(fd); }

class TestSshMode : public QObject {
    Q_OBJECT

    SshServer m_server;
    bool m_serverUp = false;

    // A program folder holding the transfer program, the updater stand-in, the server's pin
    // in aplik.ini, a running executable dated 2026-03-10 10:00 and a remote folder.
    struct Road {
        // The program folder name holds non-ASCII letters and a blank, so every path the road
        // builds must be passed whole.
        OnlineFixture fx{"prog šđ"};
        QString remote;
        // The pin is written to aplik.ini as Update/SshHostKey; an empty pin leaves the server
        // unknown. The running executable's stamp is set in local time. The remote folder name
        // holds a blank.
        explicit Road(const QString &pin) {
            installTransferProgram(fx.progDir());
            installUpdater(fx.progDir());
            WRITEPRIVATEPROFILESTRING("Update", "SshHostKey", pin.toStdString(),
                                      FN_INI("aplik.ini"));
            setStamp(fx.exePath(), QDateTime(QDate(2026, 3, 10), QTime(10, 0, 0)));
            remote = fx.serverRoot() + "/remote veldra";
            QDir().mkpath(remote);
        }
        // The manifest signs exe under kNewVersion, and signedIt false writes none. The stamp is
        // set last, after the write, so it is the remote modification time the road compares with
        // the running executable.
        void publish(const QByteArray &exe, const QDateTime &stamp, bool signedIt = true) {
            writeFile(remote + "/veldra", exe);
            if (signedIt)
                writeFile(remote + "/veldra.manifest", fx.key.manifest(exe, kNewVersion));
            setStamp(remote + "/veldra", stamp);
        }
        QString scp() const { return fx.progDir() + "/SCP"; }
        // SCP as an earlier road left it: an older download with its manifest.
        void earlierDownload() {
            QDir().mkpath(scp());
            writeFile(scp() + "/veldra", "earlier build");
            writeFile(scp() + "/veldra.manifest", fx.key.manifest("earlier build", "2023.01.01"));
        }
        // The transfer program behind a wrapper that runs `after` once the listing is done.
        void afterListing(const QByteArray &after) {
            // The wrapper runs the real program with the same arguments and keeps its exit code.
            // It runs after only when some argument contains /log=, then passes the exit code back
            // unchanged.
            const QString p = fx.progDir();
            QVERIFY(QFile::rename(p + "/winscp", p + "/winscp.real"));
            makeProgram(p + "/winscp", "\"$(dirname \"$0\")/winscp.real\" \"$@\"\nrc=$?\n"
                                       "case \"$*\" in *\"/log=\"*) " +
                                           after + " ;; esac\nexit $rc\n");
        }
    };

    // folder starts with a slash, which ends the port, as the "plain" row of splitArgument shows.
    QString argument(const QString &userInfo, int port, const QString &folder) const {
        return "ssh>" + userInfo + "@127.0.0.1:" + QString::number(port) + folder;
    }

private slots:
    void initTestCase() {
        // A road limit of 60 s for every test; tests that lower it set 60000 again straight after
        // their road.
        setSshRoadLimitMs(60000);
        m_serverUp = m_server.start();
        // CI installs openssh-server: the server tests must run there, never skip.
        QVERIFY2(m_serverUp, qPrintable(m_server.error()));
        // The road finds the SSH identity through this variable; tests with their own server point
        // it there and set it back afterwards.
        qputenv("VELDRA_SSH_IDENTITY", m_server.identityFile().toLocal8Bit());
    }

    // The columns after ok are read only when ok is true. In the port row, host and port are split
    // off, the folder is /x, and scriptConnection keeps user, host and port but drops the part
    // after the colon in the user info. Without a port the default 22 is reported, yet
    // scriptConnection carries no port.
    void splitArgument_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("scriptConnection");
        QTest::newRow("plain") << "ana@upd.example.rs/srv/veldra" << true << "upd.example.rs" << 22
                               << "/srv/veldra"
                               << "ana@upd.example.rs";
        QTest::newRow("password and port")
            << "ana:ta jna@10.0.0.5:2222/x" << true << "10.0.0.5" << 2222 << "/x"
            << "ana@10.0.0.5:2222";
        QTest::newRow("v6 in brackets") << "ana@[::1]:2200/x" << true << "::1" << 2200 << "/x"
                                        << "ana@[::1]:2200";
        QTest::newRow("no at sign") << "upd.example.rs/srv" << false << "" << 0 << ""
                                    << "";
        QTest::newRow("no slash") << "ana@upd.example.rs" << false << "" << 0 << ""
                                  << "";
        QTest::newRow("no user") << "@upd.example.rs/srv" << false << "" << 0 << ""
                                 << "";
        // 99999 lies beyond the 16-bit port range and is refused.
        QTest::newRow("bad port") << "ana@h:99999/srv" << false << "" << 0 << ""
                                  << "";
        // Line breaks and carriage returns are refused, because the values become lines of a
        // script and would otherwise start a new command there.
        QTest::newRow("line break in folder") << "ana@h/srv\nexit" << false << "" << 0 << ""
                                              << "";
        QTest::newRow("carriage return in user") << "an\ra@h/srv" << false << "" << 0 << ""
                                                 << "";
    }
    void splitArgument() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        const auto a = splitSshArgument(text.toStdString());
        QCOMPARE(a.has_value(), ok);
        if (!ok)
            return;
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, folder);
        QFETCH(QString, scriptConnection);
        QCOMPARE(QString::fromStdString(a->host), host);
        QCOMPARE(a->port, port);
        QCOMPARE(QString::fromStdString(a->remoteFolder), folder);
        QCOMPARE(QString::fromStdString(a->scriptConnection), scriptConnection);
    }

    void badArgumentsWriteNothing_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("no at sign") << "ssh>upd.example.rs/srv";
        QTest::newRow("no slash") << "ssh>ana@upd.example.rs";
    }
    // An argument that cannot be split is refused before the script or batch file is written, and
    // without any message.
    void badArgumentsWriteNothing() {
        QFETCH(QString, folder);
        OnlineFixture fx;
        installTransferProgram(fx.progDir());
        QVERIFY(!PROVERI_NOVU_VERZIJU(folder.toStdString()));
        QVERIFY(!QFile::exists(fx.progDir() + "/TMPSCRIPT.TXT"));
        QVERIFY(!QFile::exists(fx.progDir() + "/TMPSCP.BAT"));
        QVERIFY(fx.messages.empty());
    }

    // The output date is yyyyMMdd. In summer two hours are added and in winter one, so 22:30 UTC
    // in summer becomes 00:30 of the next day. On the spring change day 01:00 UTC becomes 03:00
    // local. On the autumn change day 00:59:59 UTC is still summer (+2, giving 02:59:59) and 01:00
    // UTC is winter (+1, giving 02:00:00). Month 13 or hour 25 gives no value.
    void gmt2cet_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("localDate");
        QTest::addColumn<QString>("localTime");
        QTest::newRow("summer evening rolls the date") << "2022-06-08"
                                                       << "22:30:00"
                                                       << "20220609"
                                                       << "00:30:00";
        QTest::newRow("summer day") << "2022-06-08"
                                    << "10:12:13"
                                    << "20220608"
                                    << "12:12:13";
        QTest::newRow("winter: one hour") << "2022-01-15"
                                          << "10:00:00"
                                          << "20220115"
                                          << "11:00:00";
        QTest::newRow("new year's eve") << "2022-12-31"
                                        << "23:30:00"
                                        << "20230101"
                                        << "00:30:00";
        QTest::newRow("before spring change") << "2022-03-27"
                                              << "00:59:59"
                                              << "20220327"
                                              << "01:59:59";
        QTest::newRow("at spring change") << "2022-03-27"
                                          << "01:00:00"
                                          << "20220327"
                                          << "03:00:00";
        QTest::newRow("before autumn change") << "2022-10-30"
                                              << "00:59:59"
                                              << "20221030"
                                              << "02:59:59";
        QTest::newRow("at autumn change") << "2022-10-30"
                                          << "01:00:00"
                                          << "20221030"
                                          << "02:00:00";
        QTest::newRow("leap day") << "2024-02-28"
                                  << "23:00:00"
                                  << "20240229"
                                  << "00:00:00";
        QTest::newRow("not a date") << "2022-13-01"
                                    << "10:00:00"
                                    << ""
                                    << "";
        QTest::newRow("not a time") << "2022-06-08"
                                    << "25:00:00"
                                    << ""
                                    << "";
    }
    void gmt2cet() {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, localDate);
        QFETCH(QString, localTime);
        const auto s = GMT2CET(date.toStdString(), time.toStdString());
        QCOMPARE(s.has_value(), !localDate.isEmpty());
        if (!s)
            return;
        QCOMPARE(QString::fromStdString(s->date), localDate);
        QCOMPARE(QString::fromStdString(s->time), localTime);
    }

    void scriptsByteForByte() {
        QTemporaryDir dir;
        const std::string script = dir.filePath("TMPSCRIPT.TXT").toStdString();
        const std::string pin =
            "ssh-ed25519 255 AAAAC3NzaC1lZDI1NTE5AAAAIKr0lfJd1ZoH8eX4e9Ww3h0bq3cQ";
        QVERIFY(LS_SKRIPT(script, "ana@upd.example.rs", "/srv/veldra", pin));
        // Only the open line carries the pin, in quotes, and it is not padded. The -timeout=1000
        // value is the transfer's own connection time-out.
        const QByteArray open = "open ana@upd.example.rs -timeout=1000 -hostkey=\"" +
                                QByteArray(pin.c_str()) + "\"" + kCrLf;
        QCOMPARE(readFile(QString::fromStdString(script)),
                 padded("# Unattended session") + padded("option batch on") +
                     padded("option confirm off") + padded("# Connect to the update server") +
                     open + padded("# List the update folder") + "ls /srv/veldra" + kCrLf +
                     padded("# Disconnect") + padded("close") + padded("exit"));
        // Readable by this user only.
        QCOMPARE(int(QFileInfo(QString::fromStdString(script)).permissions() & 0x0077), 0);

        // The download script moves to the remote folder, switches to binary and gets one file
        // into the local folder. -maxsize carries the size argument, 1234567 here, and
        // -preservetime keeps the remote time.
        QVERIFY(KOPI_SKRIPT(script, "ana@upd.example.rs", "/srv/veldra", "/opt/v/SCP/", "veldra",
                            1234567, pin));
        QCOMPARE(readFile(QString::fromStdString(script)),
                 padded("# Unattended session") + padded("option batch on") +
                     padded("option confirm off") + padded("# Connect to the update server") +
                     open +
                     padded("# Download one file of the new version, no larger than announced") +
                     "cd /srv/veldra" + kCrLf + padded("option transfer binary") +
                     "get -preservetime -maxsize=1234567 veldra /opt/v/SCP/" + kCrLf +
                     padded("# Disconnect") + padded("close") + padded("exit"));
        // A script that cannot be created.
        QVERIFY(!LS_SKRIPT(dir.filePath("no such folder/TMPSCRIPT.TXT").toStdString(), "a@b", "/c",
                           pin));
    }

    // Whatever a hostile argument holds comes back from the transfer program's parser as the
    // very same words: nothing in it becomes a command or a switch of its own.
    void hostileValuesStayWholeInTheScript_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("local");
        QTest::newRow("blanks and quotes") << "/a b\"c\" d"
                                           << "/x y/SCP/";
        // The folder tries to close its quote and add a switch and an exit, and the local path
        // holds a shell substitution; each must still come back as one word.
        QTest::newRow("a second command") << "/a\" -hostkey=x\" exit"
                                          << "/$(touch pwned)/SCP/";
        // A leading # must not turn the rest of the command into a comment.
        QTest::newRow("comment mark") << "/#x"
                                      << "/'q'/SCP/";
    }
    void hostileValuesStayWholeInTheScript() {
        QFETCH(QString, folder);
        QFETCH(QString, local);
        QTemporaryDir dir;
        const QString script = dir.filePath("TMPSCRIPT.TXT");
        // Eight commands remain once the comment lines drop out: option, option, open, cd, option,
        // get, close, exit. The empty pin leaves -hostkey off, which is why the open command has
        // three words.
        QVERIFY(KOPI_SKRIPT(script.toStdString(), "ana@h", folder.toStdString(),
                            local.toStdString(), "veldra", 77, ""));
        const auto commands = transfer::parseScript(readFile(script).toStdString());
        QCOMPARE(commands.size(), size_t(8));
        QCOMPARE(commands[2].words, (std::vector<std::string>{"open", "ana@h", "-timeout=1000"}));
        QCOMPARE(commands[3].words, (std::vector<std::string>{"cd", folder.toStdString()}));
        QCOMPARE(commands[5].words, (std::vector<std::string>{"get", "-preservetime", "-maxsize=77",
                                                              "veldra", local.toStdString()}));
    }

    // The batch file hands the transfer program its paths whole, however the program folder
    // is named; sh interprets none of it.
    void batchFileQuotesTheProgramFolder() {
        OnlineFixture fx("a b'c\"$(touch pwned)`id`;x");
        // A port on which nothing answers, so nothing depends on a real server.
        SilentListener listener;
        makeProgram(fx.progDir() + "/winscp",
                    "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/seen.txt\"\nexit 1\n");
        QVERIFY(
            !PROVERI_NOVU_VERZIJU(("ssh>ana@127.0.0.1:" + std::to_string(listener.port) + "/srv")));
        const QString p = fx.progDir();
        const QStringList seen = QString::fromUtf8(readFile(p + "/seen.txt")).split('\n');
        // Three arguments plus the empty entry after the final newline give four entries.
        QCOMPARE(seen.size(), 4);
        QCOMPARE(seen.mid(0, 2),
                 (QStringList{"/script=" + p + "/TMPSCRIPT.TXT", "/log=" + p + "/TMPLOG.XML"}));
        // the time the road has left, which the transfer program keeps itself
        QVERIFY2(QRegularExpression("^/timelimit=[1-9][0-9]*$").match(seen[2]).hasMatch(),
                 qPrintable(seen[2]));
        // The pwned file appears in neither the program folder nor the working folder, so no
        // substitution in the name was run.
        QVERIFY(!QFile::exists(p + "/pwned"));
        QVERIFY(!QDir::current().exists("pwned"));
    }

    void unwrittenLogGivesFalse() {
        OnlineFixture fx;
        SilentListener listener;
        makeProgram(fx.progDir() + "/winscp", "exit 0\n");
        QVERIFY(
            !PROVERI_NOVU_VERZIJU(("ssh>ana@127.0.0.1:" + std::to_string(listener.port) + "/srv")));
        QCOMPARE(fx.messages.size(), size_t(1));
        QVERIFY(QString::fromStdString(fx.messages[0]).startsWith("NE POSTOJI DOKUMENT "));
        QVERIFY(!QFile::exists(fx.progDir() + "/TMPSCRIPT.TXT"));
    }

    // A transfer that never ends is killed with everything it started, and the start goes on.
    void stalledTransferIsKilled() {
        OnlineFixture fx;
        SilentListener listener;
        // The script waits on a 30 s background sleep. The call must return under 10 s, well
        // before the sleep ends, so the 1500 ms road limit has to end it.
        makeProgram(fx.progDir() + "/winscp", "sleep 30 &\nwait\n");
        setSshRoadLimitMs(1500);
        QElapsedTimer t;
        t.start();
        const bool handed =
            PROVERI_NOVU_VERZIJU(("ssh>ana@127.0.0.1:" + std::to_string(listener.port) + "/srv"));
        const qint64 ms = t.elapsed();
        // The limit is set back before the checks, so a failing QVERIFY leaves later tests with
        // the usual minute.
        setSshRoadLimitMs(60000);
        QVERIFY(!handed);
        QVERIFY2(ms < 10000, qPrintable(QString::number(ms)));
    }

    // Only a remote time strictly after the executable's counts: 09:00:01Z is one second later and
    // newer, 09:00:00Z is equal and not. A stamp cut to a date cannot be read and gives false.
    void readsTheLog_data() {
        QTest::addColumn<QString>("modification");
        QTest::addColumn<bool>("newer");
        // The running executable is dated 2026-03-10 10:00:00 Belgrade time (09:00 UTC).
        QTest::newRow("a day later") << "2026-03-11T08:00:00.000Z" << true;
        QTest::newRow("one second later") << "2026-03-10T09:00:01.000Z" << true;
        QTest::newRow("exactly one hour later") << "2026-03-10T10:00:00.000Z" << true;
        QTest::newRow("same time") << "2026-03-10T09:00:00.000Z" << false;
        QTest::newRow("late evening in UTC is the next day in Belgrade")
            << "2026-03-10T23:30:00.000Z" << true;
        QTest::newRow("cut short") << "2026-03-11" << false;
    }
    void readsTheLog() {
        QFETCH(QString, modification);
        QFETCH(bool, newer);
        OnlineFixture fx;
        // Here the stamp is set in UTC, unlike in Road, so the rows can be read directly in UTC.
        setStamp(fx.exePath(), QDateTime(QDate(2026, 3, 10), QTime(9, 0, 0), Qt::UTC));
        // The manifest entry comes first with a far later stamp. The "same time" row giving false
        // shows that only the entry whose filename is the asked name decides.
        const QByteArray log =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<session name=\"a@h\">\r\n  <ls>\r\n"
            "    <files>\r\n      <file>\r\n        <filename value=\"veldra.manifest\" />\r\n"
            "        <modification value=\"2030-01-01T00:00:00.000Z\" />\r\n      </file>\r\n"
            "      <file>\r\n        <filename value=\"veldra\" />\r\n        <type value=\"-\" "
            "/>\r\n"
            "        <modification value=\"" +
            modification.toLatin1() +
            "\" />\r\n"
            "      </file>\r\n    </files>\r\n  </ls>\r\n</session>\r\n";
        const QString path = fx.progDir() + "/TMPLOG.XML";
        writeFile(path, log);
        QCOMPARE(TREBA_KOPI(path.toStdString(), "veldra", fx.exePath().toStdString()), newer);
        // A name absent from the log gives false.
        QVERIFY(!TREBA_KOPI(path.toStdString(), "other", fx.exePath().toStdString()));
    }

    void closedPortIsDown() {
        QElapsedTimer t;
        t.start();
        // freeLocalPort gives a port with nothing listening. The elapsed bound shows that both the
        // refused and the open case are answered within 5 s.
        QVERIFY(!ISSERVERUP("127.0.0.1", freeLocalPort()));
        QVERIFY(ISSERVERUP("127.0.0.1", m_server.port()));
        QVERIFY(t.elapsed() < 5000);
    }

    // The whole road against the real server.
    void newerRemoteIsFetchedAndHandedOver() {
        Road r(m_server.hostKeyPin());
        const QDateTime remoteTime(QDate(2026, 3, 11), QTime(8, 15, 0), Qt::UTC);
        r.publish("signed new build", remoteTime);
        const std::string arg = argument(m_server.user(), m_server.port(), r.remote).toStdString();
        // The road writes its progress text to this frame; after a successful road the label shows
        // the download step.
        MyFRAME progress;
        progress.New(40);
        QVERIFY(PROVERI_NOVU_VERZIJU(arg, {}, &progress));
        QCOMPARE(progress.oLabel->text(), QString("Prevlačim novu verziju sa servera..."));
        const QString cand = r.scp() + "/veldra";
        QCOMPARE(readFile(cand), QByteArray("signed new build"));
        // The candidate keeps the remote modification time, which the -preservetime switch of the
        // get command asks for.
        QCOMPARE(QFileInfo(cand).lastModified().toUTC(), remoteTime);
        QCOMPARE(waitForArgs(r.fx.progDir()), (QStringList{cand, r.fx.exePath()}));
        QVERIFY(r.fx.messages.empty());
        // A normal road removes all three work files.
        for (const char *work : {"TMPSCRIPT.TXT", "TMPSCP.BAT", "TMPLOG.XML"})
            QVERIFY2(!QFile::exists(r.fx.progDir() + "/" + work), work);
    }

    void testMarkerKeepsTheWorkFiles() {
        Road r(m_server.hostKeyPin());
        // TEST.!!! in the program folder makes the road keep its work files, so the log and the
        // script can be inspected afterwards.
        writeFile(r.fx.progDir() + "/TEST.!!!", "");
        r.publish("signed new build", QDateTime(QDate(2026, 3, 12), QTime(8, 0, 0), Qt::UTC));
        QVERIFY(PROVERI_NOVU_VERZIJU(
            argument(m_server.user(), m_server.port(), r.remote).toStdString()));
        const QByteArray log = readFile(r.fx.progDir() + "/TMPLOG.XML");
        QVERIFY(log.contains("<modification value=\"2026-03-12T08:00:00.000Z\" />\r\n"));
        // 16 is the length of "signed new build", so the size limit in the script follows the size
        // of the remote file.
        QVERIFY(readFile(r.fx.progDir() + "/TMPSCRIPT.TXT")
                    .contains("get -preservetime -maxsize=16 veldra "));
        QVERIFY(QFile::exists(r.fx.progDir() + "/TMPSCP.BAT"));
        QCOMPARE(waitForArgs(r.fx.progDir()).size(), 2);
    }

    void refusedRoads_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("older remote") << 0;
        QTest::newRow("wrong host key") << 1;
        QTest::newRow("wrong password") << 2;
        QTest::newRow("closed port") << 3;
        QTest::newRow("missing folder") << 4;
        QTest::newRow("host key of another type") << 5;
        QTest::newRow("no host key set, server not known") << 6;
    }
    // kind 0 publishes a remote older than the running executable. kind 1 replaces the pin's last
    // four characters. kind 2 adds a wrong password to the user info. kind 3 uses a port with no
    // server. kind 4 names a missing folder. kind 5 keeps the key text after the second blank but
    // names another key type. kind 6 clears the pin.
    void refusedRoads() {
        QFETCH(int, kind);
        QString pin = m_server.hostKeyPin();
        if (kind == 1)
            pin = pin.left(pin.size() - 4) + "AAAA";
        if (kind == 5)
            pin = "ecdsa-sha2-nistp256 256 " + pin.section(' ', 2);
        if (kind == 6)
            pin.clear();
        Road r(pin);
        writeFile(r.fx.progDir() + "/TEST.!!!", "");   // the work files stay to be looked at
        const bool older = kind == 0;
        r.publish("signed new build", older
                                          ? QDateTime(QDate(2026, 3, 9), QTime(8, 0, 0), Qt::UTC)
                                          : QDateTime(QDate(2026, 3, 11), QTime(8, 0, 0), Qt::UTC));
        QString user = m_server.user();
        if (kind == 2)
            user += ":pogresna lozinka";
        const int port = kind == 3 ? freeLocalPort() : m_server.port();
        const QString folder = kind == 4 ? r.remote + "/nema" : r.remote;
        QVERIFY(!PROVERI_NOVU_VERZIJU(argument(user, port, folder).toStdString()));
        QVERIFY(!QFile::exists(r.scp() + "/veldra"));
        // Gives an updater that was wrongly started time to write args.txt before its absence is
        // checked.
        QTest::qWait(50);
        QVERIFY(!QFile::exists(r.fx.progDir() + "/args.txt"));
        QVERIFY(r.fx.messages.empty());
        // The password reaches the transfer program through its environment only.
        for (const char *work : {"TMPSCRIPT.TXT", "TMPSCP.BAT", "TMPLOG.XML"})
            QVERIFY2(!readFile(r.fx.progDir() + "/" + work).contains("pogresna"), work);
    }

    // The download is cut off at the size the listing announced, and at the size the signed
    // manifest gives: a remote file that grew after the listing, or one the listing announces
    // far larger than signed, is never fetched, and SCP stays as it was.
    void downloadsNoMoreThanAnnounced_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("message");
        QTest::newRow("grows after the listing") << "grow" << false;
        QTest::newRow("listed at 20 GB, signed at 16 bytes") << "huge" << true;
    }
    // In "grow" the wrapper appends 5,000,000 zero bytes after the listing run, so the file is
    // larger when fetched than when listed. In "huge" a sparse file is listed far larger than the
    // 16 signed bytes. Only "huge" raises the download message.
    void downloadsNoMoreThanAnnounced() {
        QFETCH(QString, how);
        QFETCH(bool, message);
        Road r(m_server.hostKeyPin());
        r.earlierDownload();
        r.publish("signed new build", QDateTime(QDate(2026, 3, 11), QTime(8, 0, 0), Qt::UTC));
        const QString remoteExe = r.remote + "/veldra";
        if (how == "grow") {
            // The path goes into single quotes inside the wrapper, so its blank does not split it.
            r.afterListing("head -c 5000000 /dev/zero >> '" + remoteExe.toUtf8() + "'");
        } else {
            QFile f(remoteExe);   // sparse: 20 GB announced, nothing written
            QVERIFY(f.open(QIODevice::ReadWrite) && f.resize(20LL * 1024 * 1024 * 1024));
            f.close();
            // Resizing changed the modification time, so the stamp is set again to keep the remote
            // newer than the running executable.
            setStamp(remoteExe, QDateTime(QDate(2026, 3, 11), QTime(8, 0, 0), Qt::UTC));
        }
        // SCP holds the earlier download; an equal snapshot afterwards shows the road neither
        // replaced nor removed it and left no part file.
        const QStringList before = snapshot(r.scp());
        QElapsedTimer t;
        t.start();
        QVERIFY(!PROVERI_NOVU_VERZIJU(
            argument(m_server.user(), m_server.port(), r.remote).toStdString()));
        QVERIFY(t.elapsed() < 20000);
        QCOMPARE(snapshot(r.scp()), before);
        QCOMPARE(r.fx.messages.size(), size_t(message ? 1 : 0));
        if (message)
            QCOMPARE(r.fx.messages[0],
                     std::string("Nije ispravno preuzeta nova verzija!\nPonovite..."));
        QVERIFY(!QFile::exists(r.fx.progDir() + "/args.txt"));
    }

    // A server that stalls in the middle of the download: the road ends at its deadline with
    // everything it started, and SCP is as it was before the road. The limit counts from the
    // start of the executable's download, so that on a busy machine it is the download that
    // is cut, however long the listing took; the listing under the road's bound is
    // stalledTransferIsKilled.
    void stallingServerIsCutAtTheDeadline() {
        SshServer stalling;
        // This server stops sending after 200 KB, so the 2 MB build stalls partway through its
        // download.
        stalling.stallAfter(200 * 1024);
        QVERIFY2(stalling.start(), qPrintable(stalling.error()));
        // The road reads the identity from the environment, so it is pointed at this server and
        // set back to the shared one after the road.
        qputenv("VELDRA_SSH_IDENTITY", stalling.identityFile().toLocal8Bit());
        Road r(stalling.hostKeyPin());
        r.earlierDownload();
        const QByteArray big = QByteArray("signed big build ") + QByteArray(2 * 1024 * 1024, 'b');
        r.publish(big, QDateTime(QDate(2026, 3, 11), QTime(8, 0, 0), Qt::UTC));
        const QStringList before = snapshot(r.scp());
        // A 4000 ms download limit, counted from the start of the executable's download; it is set
        // back to 0 after the road.
        setSshDownloadLimitMs(4000);
        MyFRAME progress;
        progress.New(40);
        QElapsedTimer t;
        t.start();
        const bool handed = PROVERI_NOVU_VERZIJU(
            argument(stalling.user(), stalling.port(), r.remote).toStdString(), {}, &progress);
        const qint64 ms = t.elapsed();
        setSshDownloadLimitMs(0);
        qputenv("VELDRA_SSH_IDENTITY", m_server.identityFile().toLocal8Bit());
        QVERIFY(!handed);
        // Not before the limit, and within the road's minute: far before the transfer's own
        // connection time-out of 1000 s would end it.
        QVERIFY2(ms >= 3500 && ms < 60000, qPrintable(QString::number(ms)));
        qInfo("road %lld ms, its download cut 4,000 ms after it started",
              static_cast<long long>(ms));
        // cut in the download itself
        QCOMPARE(progress.oLabel->text(), QString("Prevlačim novu verziju sa servera..."));
        QCOMPARE(snapshot(r.scp()), before);
        QVERIFY(r.fx.messages.empty());
        // No process whose command line names the program folder survives the cut.
        QCOMPARE(processesIn(r.fx.progDir()), QStringList{});
    }

    // The program that runs the road is killed outright in the middle of the download: the
    // transfer program goes with it, its part file removed, instead of fetching on alone.
    void callerKilledInTheDownloadLeavesNoTransfer() {
        SshServer stalling;
        stalling.stallAfter(200 * 1024);
        QVERIFY2(stalling.start(), qPrintable(stalling.error()));
        OnlineFixture fx("prog");
        const QString prog = fx.progDir();
        QFile::remove(fx.exePath());
        QVERIFY(QFile::copy(VELDRA_BUILD_DIR "/tests/online/online_standin_old", fx.exePath()));
        installTransferProgram(prog);
        installUpdater(prog);
        WRITEPRIVATEPROFILESTRING("Update", "SshHostKey", stalling.hostKeyPin().toStdString(),
                                  FN_INI("aplik.ini"));
        setStamp(fx.exePath(), QDateTime(QDate(2026, 3, 10), QTime(10, 0, 0)));
        const QString remote = fx.serverRoot() + "/remote";
        QDir().mkpath(remote);
        const QByteArray big = QByteArray(2 * 1024 * 1024, 'b');
        writeFile(remote + "/veldra", big);
        writeFile(remote + "/veldra.manifest", fx.key.manifest(big, "2023.01.15"));
        setStamp(remote + "/veldra", QDateTime(QDate(2026, 3, 11), QTime(8, 0, 0), Qt::UTC));

        QProcess veldra;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELDRA_TEST_PUBLISHER_KEY", QString::fromStdString(fx.key.publicHex()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VELDRA_SSH_IDENTITY", stalling.identityFile());
        env.insert("VELDRA_STANDIN_FOLDER", argument(stalling.user(), stalling.port(), remote));
        veldra.setProcessEnvironment(env);
        veldra.setStandardOutputFile(QProcess::nullDevice());
        veldra.setStandardErrorFile(QProcess::nullDevice());
        veldra.start(fx.exePath(), {});
        QVERIFY(veldra.waitForStarted());
        // The executable's part file: the download is under way (and stalls there).
        const QString staging = prog + "/SCP/.incoming";
        // Part files are looked for in SCP/.incoming, hidden ones included, under any name
        // starting with veldra.part.
        auto partFiles = [&] {
            return QDir(staging).entryList({"veldra.part*"}, QDir::Files | QDir::Hidden);
        };
        QTRY_VERIFY_WITH_TIMEOUT(!partFiles().isEmpty() || veldra.state() == QProcess::NotRunning,
                                 50000);
        QCOMPARE(partFiles().size(), 1);
        // While the download stalls, the transfer program is running with the folder in its
        // command line.
        QVERIFY(processesIn(prog).join('\n').contains("/winscp"));

        veldra.kill();
        QVERIFY(veldra.waitForFinished(5000));
        QTRY_COMPARE_WITH_TIMEOUT(processesIn(prog), QStringList{}, 2000);
        QCOMPARE(partFiles(), QStringList{});
        QVERIFY(!QFile::exists(prog + "/SCP/veldra"));
    }

    // The transfer program removes its part file when it is ended by a signal, or when its own
    // time limit passes; what a kill it cannot catch leaves, the next road removes before it
    // starts.
    void partFilesNeverOutliveTheRoad_data() {
        QTest::addColumn<int>("timeLimitMs");
        QTest::newRow("terminated") << 0;
        // long enough for the connection on a busy machine, and it ends nothing but a stall
        QTest::newRow("its own time limit") << 8000;
    }
    // Runs the transfer program directly with a download script into dl/ and a 10 MB size limit,
    // against a server that stalls after 200 KB.
    void partFilesNeverOutliveTheRoad() {
        QFETCH(int, timeLimitMs);
        SshServer stalling;
        stalling.stallAfter(200 * 1024);
        QVERIFY2(stalling.start(), qPrintable(stalling.error()));
        Road r(stalling.hostKeyPin());
        r.publish(QByteArray(2 * 1024 * 1024, 'b'), QDateTime::currentDateTimeUtc());
        const QString local = r.fx.progDir() + "/dl";
        QDir().mkpath(local);
        QVERIFY(KOPI_SKRIPT(
            (r.fx.progDir() + "/s.txt").toStdString(),
            (stalling.user() + "@127.0.0.1:" + QString::number(stalling.port())).toStdString(),
            r.remote.toStdString(), (local + "/").toStdString(), "veldra", 10 * 1024 * 1024,
            stalling.hostKeyPin().toStdString()));
        QProcess transfer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELDRA_SSH_IDENTITY", stalling.identityFile());
        transfer.setProcessEnvironment(env);
        QStringList args{"/script=" + r.fx.progDir() + "/s.txt"};
        if (timeLimitMs > 0)
            args << "/timelimit=" + QString::number(timeLimitMs);
        transfer.start(r.fx.progDir() + "/winscp", args);
        QVERIFY(transfer.waitForStarted());
        // Polls for up to 500 × 20 ms = 10 s for the first file in dl/, or until the program
        // exits. Exactly one file, named veldra.part plus a suffix, must appear.
        for (int i = 0; i < 500 && QDir(local).entryList(QDir::Files | QDir::Hidden).isEmpty() &&
                        transfer.state() == QProcess::Running;
             ++i)
            QTest::qWait(20);
        QVERIFY2(QDir(local).entryList(QDir::Files | QDir::Hidden).size() == 1,
                 transfer.readAllStandardError().constData());
        QVERIFY(
            QDir(local).entryList(QDir::Files | QDir::Hidden).first().startsWith("veldra.part"));
        if (timeLimitMs > 0) {
            // nobody ends it: the stalled server would hold it for ever
            QVERIFY(transfer.waitForFinished(60000));
            // CrashExit means the program was ended by a signal rather than by returning.
            QCOMPARE(transfer.exitStatus(), QProcess::CrashExit);
        } else {
            // 300 ms lets data arrive; terminate then sends SIGTERM, which the program can catch.
            QTest::qWait(300);
            transfer.terminate();
            QVERIFY(transfer.waitForFinished(5000));
        }
        QCOMPARE(QDir(local).entryList(QDir::Files | QDir::Hidden), QStringList{});
        if (timeLimitMs > 0)
            return;

        // Left by runs killed outright: gone at the next road, whatever it finds on the server.
        Road next(m_server.hostKeyPin());
        next.earlierDownload();
        next.publish("signed new build", QDateTime(QDate(2026, 3, 9), QTime(8, 0, 0), Qt::UTC));
        // These leftovers stand for killed runs: part files with random suffixes for the
        // executable and the manifest, in SCP and in .incoming, plus a finished file in .incoming.
        // The remote is older, so the road fetches nothing yet must clear them.
        for (const char *left : {"veldra.partAb12Cd", "veldra.manifest.partXy34Zw",
                                 ".incoming/veldra.partQq11Ww", ".incoming/veldra"}) {
            QDir().mkpath(QFileInfo(next.scp() + "/" + left).path());
            writeFile(next.scp() + "/" + left, "left by a killed run");
        }
        // A name that merely begins with veldra.part is not a part file and must survive.
        writeFile(next.scp() + "/veldra.partial notes", "not ours");
        QVERIFY(!PROVERI_NOVU_VERZIJU(
            argument(m_server.user(), m_server.port(), next.remote).toStdString()));
        QStringList left =
            QDir(next.scp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        left.sort();
        // Only the earlier download, its manifest and the foreign file remain; .incoming itself is
        // gone as well.
        QCOMPARE(left, (QStringList{"veldra", "veldra.manifest", "veldra.partial notes"}));
    }

    // Bad input from the server or the machine: a silent, bounded refusal and nothing fetched.
    void badInputIsRefusedQuietly_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("a listing of 100,000 lines") << "long listing";
        QTest::newRow("a remote name with control characters") << "control name";
        QTest::newRow("a program folder with a line break") << "folder line break";
    }
    void badInputIsRefusedQuietly() {
        QFETCH(QString, how);
        Road r(m_server.hostKeyPin());
        r.earlierDownload();
        // the genuine remote is older than the running executable
        r.publish("signed new build", QDateTime(QDate(2026, 3, 9), QTime(8, 0, 0), Qt::UTC));
        if (how == "long listing") {
            // 15,000 empty files at seven log lines each make a listing of about 105,000 lines.
            for (int i = 0; i < 15000; ++i)   // seven log lines each
                writeFile(r.remote + QString("/f%1").arg(i), "");
        }
        if (how == "control name") {
            // A remote name holding a quote, CR LF and a modification element with a later stamp,
            // built to look like log lines of its own.
            writeFile(r.remote +
                          "/veldra\"\r\n<modification value=\"2099-01-01T00:00:00.000Z\" />\n",
                      "forged");
        }
        QString prog = r.fx.progDir();
        std::unique_ptr<OnlineFixture> odd;
        if (how == "folder line break") {
            // With a line break in the program folder the road must write nothing there, so that
            // folder is watched instead of SCP.
            odd = std::make_unique<OnlineFixture>("prog\nexit");
            installTransferProgram(odd->progDir());
            prog = odd->progDir();
        }
        // The program folder when the road must write nothing at all, else SCP.
        const QString watched = odd ? prog : r.scp();
        const QStringList before = snapshot(watched);
        QElapsedTimer t;
        t.start();
        QVERIFY(!PROVERI_NOVU_VERZIJU(
            argument(m_server.user(), m_server.port(), r.remote).toStdString()));
        QVERIFY(t.elapsed() < 20000);
        QVERIFY((odd ? odd->messages : r.fx.messages).empty());
        QCOMPARE(snapshot(watched), before);
        QVERIFY(!QFile::exists(prog + "/args.txt"));
    }

    // The release is found wherever the listing holds it, up to the transfer program's 10,000
    // entries. The server lists a folder in its own order, so the other names are chosen among
    // many to stand before the release, and the test checks that the release stands beyond
    // the first 120 KB of the log. A listing line no real name gives refuses the whole listing.
    void wholeListingIsRead_data() {
        QTest::addColumn<int>("names");
        QTest::addColumn<bool>("longLine");
        QTest::newRow("1,200 names") << 1200 << false;
        QTest::newRow("9,990 names") << 9990 << false;
        QTest::newRow("a listing line of 100 KB") << 1200 << true;
    }
    void wholeListingIsRead() {
        QFETCH(int, names);
        QFETCH(bool, longLine);
        Road r(m_server.hostKeyPin());
        writeFile(r.fx.progDir() + "/TEST.!!!", "");   // the log stays to be looked at
        r.earlierDownload();
        // Half the candidates made before the release and half after, for servers that list
        // in the order of making, either way.
        const int candidates = 2 * names;
        // Five digits with zero padding, for example n00042, so the names stay distinct and of
        // equal length.
        auto candidate = [&](int i) {
            return r.remote + QString("/n%1").arg(i, 5, 10, QChar('0'));
        };
        // Twice as many candidates as needed are made, half before the release and half after.
        for (int i = 0; i < candidates / 2; ++i)
            writeFile(candidate(i), "");
        r.publish("signed new build", QDateTime(QDate(2026, 3, 11), QTime(8, 0, 0), Qt::UTC));
        for (int i = candidates / 2; i < candidates; ++i)
            writeFile(candidate(i), "");
        // Keep those the folder lists before the later of the two release files.
        QStringList before, after;
        bool pastRelease = false;
        int releaseSeen = 0;
        QDirIterator it(r.remote, QDir::Files);
        while (it.hasNext()) {
            const QString name = QFileInfo(it.next()).fileName();
            // pastRelease turns true only once the second of the two release files has been seen;
            // names met before that go to before, later ones to after.
            if (name == "veldra" || name == "veldra.manifest")
                pastRelease = ++releaseSeen == 2;
            else
                (pastRelease ? after : before) << name;
        }
        // Everything from index names-2 of before+after is removed. That leaves names-2 candidates
        // plus the two release files, and keeps as many names as possible that list ahead of the
        // release. With 1,200 names, the first 1,198 of 2,400 candidates stay.
        for (const QString &name : (before + after).mid(names - 2))
            QVERIFY(QFile::remove(r.remote + "/" + name));
        QCOMPARE(QDir(r.remote).entryList(QDir::Files).size(), names);
        // The wrapper rewrites the log after the listing, inserting as its first entry a file
        // whose name is 102,400 x characters.
        if (longLine) {
            // as the transfer program would write a name of 100 KB that a server sent
            r.afterListing("python3 -c \"import sys\n"
                           "log = [a[5:] for a in sys.argv[1:] if a.startswith('/log=')][0]\n"
                           "t = open(log, 'rb').read()\n"
                           "t = t.replace(b'<files>\\r\\n', b'<files>\\r\\n      <file>\\r\\n"
                           "        <filename value=\\\"' + b'x' * 102400 + b'\\\" />\\r\\n"
                           "      </file>\\r\\n', 1)\n"
                           "open(log, 'wb').write(t)\n\" \"$@\"");
        }
        const QStringList scpBefore = snapshot(r.scp());
        QElapsedTimer t;
        t.start();
        const bool handed = PROVERI_NOVU_VERZIJU(
            argument(m_server.user(), m_server.port(), r.remote).toStdString());
        const qint64 ms = t.elapsed();
        const QByteArray log = readFile(r.fx.progDir() + "/TMPLOG.XML");
        QVERIFY(r.fx.messages.empty());
        // The long line makes the whole listing refused: nothing is fetched, nothing is handed
        // over and no message is shown, although the release is listed.
        if (longLine) {
            QVERIFY(log.contains(QByteArray(102400, 'x')));
            QVERIFY(!handed);
            QCOMPARE(snapshot(r.scp()), scpBefore);
            QVERIFY(!QFile::exists(r.fx.progDir() + "/args.txt"));
            return;
        }
        // The later of the two release entries must lie beyond byte 122,880 of the log, so reading
        // only the first 120 KB would not find it.
        const qsizetype at = std::max(log.indexOf("<filename value=\"veldra\" />"),
                                      log.indexOf("<filename value=\"veldra.manifest\" />"));
        QVERIFY2(at > 120 * 1024, qPrintable(QString::number(at)));
        QVERIFY2(handed, qPrintable(QString::number(ms)));
        QCOMPARE(readFile(r.scp() + "/veldra"), QByteArray("signed new build"));
        QCOMPARE(waitForArgs(r.fx.progDir()).size(), 2);
        qInfo("%d names, release at byte %lld of a %lld-byte log, road %lld ms", names,
              static_cast<long long>(at), static_cast<long long>(log.size()),
              static_cast<long long>(ms));
    }

    // The whole road with the real programs: a program folder no quoting survives and an
    // extra text of several words. The stand-in fetches the new build over SSH and hands it
    // over; the real `update` installs it and restarts it with the extra text's first word.
    void realUpdateInstallsAndRestarts() {
        // The folder name holds double quotes, single quotes, blanks and a $ sign.
        OnlineFixture fx("a \"b\" 'c' $d");
        const QString prog = fx.progDir();
        QFile::remove(fx.exePath());
        QVERIFY(QFile::copy(VELDRA_BUILD_DIR "/tests/online/online_standin_old", fx.exePath()));
        QVERIFY(QFile::copy(VELDRA_BUILD_DIR "/tests/updater/update_unattended", prog + "/update"));
        installTransferProgram(prog);
        WRITEPRIVATEPROFILESTRING("Update", "SshHostKey", m_server.hostKeyPin().toStdString(),
                                  FN_INI("aplik.ini"));
        setStamp(fx.exePath(), QDateTime(QDate(2026, 3, 10), QTime(10, 0, 0)));
        const QString remote = fx.serverRoot() + "/remote veldra";
        QDir().mkpath(remote);
        const QByteArray newBuild = readFile(VELDRA_BUILD_DIR "/tests/online/online_standin_new");
        QVERIFY(!newBuild.isEmpty());
        writeFile(remote + "/veldra", newBuild);
        writeFile(remote + "/veldra.manifest", fx.key.manifest(newBuild, "2023.01.15"));
        setStamp(remote + "/veldra", QDateTime(QDate(2026, 3, 11), QTime(8, 0, 0), Qt::UTC));

        QProcess veldra;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELDRA_TEST_PUBLISHER_KEY", QString::fromStdString(fx.key.publicHex()));
        env.insert("VELDRA_TEST_UPDATE_WAIT_MS", "0");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VELDRA_SSH_IDENTITY", m_server.identityFile());
        env.insert("VELDRA_STANDIN_FOLDER", argument(m_server.user(), m_server.port(), remote));
        env.insert("VELDRA_STANDIN_EXTRA", "prvi drugi treći");
        veldra.setProcessEnvironment(env);
        veldra.setStandardOutputFile(QProcess::nullDevice());
        veldra.setStandardErrorFile(prog + "/stderr.txt");
        veldra.start(fx.exePath(), {});
        QVERIFY(veldra.waitForFinished(30000));

        const QString runs = prog + "/runs.txt";
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(runs).contains("ran "),
                                  (readFile(runs) + "|" + readFile(prog + "/messages.txt") + "|" +
                                   readFile(prog + "/stderr.txt"))
                                      .constData(),
                                  30000);
        // The old version records the hand-over, and the new one records its version with only the
        // first word of the extra text.
        QCOMPARE(QString::fromUtf8(readFile(runs)),
                 QString("handed over by 2022.06.08\nran 2023.01.15 prvi\n"));
        QCOMPARE(readFile(fx.exePath()), newBuild);
        QCOMPARE(readFile(prog + "/SCP/veldra"), newBuild);
        // No .old copy and no messages file may remain, and every process naming the folder must
        // have ended.
        QVERIFY(!QFile::exists(fx.exePath() + ".old"));
        QVERIFY(!QFile::exists(prog + "/messages.txt"));
        QTRY_COMPARE(processesIn(prog), QStringList{});
    }

    // The SSH road is no way around the publisher check.
    void unsignedDownloadIsRefused() {
        Road r(m_server.hostKeyPin());
        // Published with no manifest of its own, then given one signed by an unrelated key. The
        // road must refuse with the download message and leave neither a candidate nor updater
        // arguments.
        r.publish("unsigned build", QDateTime(QDate(2026, 3, 11), QTime(8, 0, 0), Qt::UTC), false);
        writeFile(r.remote + "/veldra.manifest", TestKey().manifest("unsigned build", kNewVersion));
        QVERIFY(!PROVERI_NOVU_VERZIJU(
            argument(m_server.user(), m_server.port(), r.remote).toStdString()));
        QVERIFY(!QFile::exists(r.scp() + "/veldra"));
        QCOMPARE(r.fx.messages,
                 std::vector<std::string>{"Nije ispravno preuzeta nova verzija!\nPonovite..."});
        QVERIFY(!QFile::exists(r.fx.progDir() + "/args.txt"));
    }
};

QTEST_MAIN(TestSshMode)
#include "tst_sshmode.moc"
