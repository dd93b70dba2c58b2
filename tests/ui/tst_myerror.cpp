// The run-time error handler: the silent cases, the error line and report, the log record,
// and the fatal path ending a child process with exit code 1 after its box is answered.
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <stdexcept>

#include "base/dates.h"
#include "base/letters.h"
#include "core/neterr.h"
#include "modal_driver.h"
#include "platform/apppath.h"
#include "platform/callstack.h"
#include "test_files.h"
#include "ui/myerror.h"

using namespace veldra;

namespace {

ErrorRecord record(int gen, int os = 0, bool sub = false, bool retry = false, bool def = false) {
    ErrorRecord e;
    e.genCode = gen;
    e.osCode = os;
    e.subSystem = "DBFCDX";
    e.subCode = 1001;
    e.description = "Open error";
    e.fileName = "FISKALNI.DBF";
    e.canSubstitute = sub;
    e.canRetry = retry;
    e.canDefault = def;
    return e;
}

}   // namespace

// Child modes. Not in an anonymous namespace and never inlined, so the call stack names them.
__attribute__((noinline)) void raiseFatalHere() {
    ErrorRecord e;
    e.genCode = GenCode::Write;
    e.osCode = 2;
    e.subSystem = "BASE";
    e.subCode = 2041;
    e.description = "Write error";
    e.fileName = "T.DBF";
    raiseError(e);
    std::_Exit(3);   // never reached: the handler ends the program
}

__attribute__((noinline)) void throwUncaught() { throw std::runtime_error("boom"); }

// Whether this build tells source lines of call levels: debug information and addr2line.
__attribute__((noinline)) bool buildTellsLines() {
    const auto frames = platform::currentCallStack();
    return !frames.empty() && frames[0].routine == "buildTellsLines" && frames[0].line > 0;
}

int fatalChild(int argc, char **argv) {
    QApplication app(argc, argv);
    const QString dir = argv[2];
    platform::setProgramFolderOverride(dir.toStdString());
    G_ISUTF8(true);
    MY_ERRORSYS(std::strcmp(argv[1], "--fatal-nolog") != 0);
    setFatalExitSteps([dir] { writeFile(dir + "/exit-steps", "ran"); });
    testing::whenModal(testing::isA<QMessageBox>, [dir](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        writeFile(dir + "/box.txt",
                  (box->windowTitle() + "\n" + QString::number(box->icon()) + "\n" + box->text())
                      .toUtf8());
        box->buttons().first()->click();
    });
    QTimer::singleShot(0, [mode = std::string(argv[1])] {
        if (mode != "--throw")
            raiseFatalHere();
        else
            throwUncaught();
    });
    return app.exec();
}

class TestMyError : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

    int runChild(const QString &mode, const QString &dir) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {mode, dir});
        if (!p.waitForFinished(30000)) {
            p.kill();
            return -100;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -200;
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void silentCases() {
        MY_ERRORSYS();
        NETERR(false);
        ErrorRecord div = record(GenCode::ZeroDiv, 0, true);
        ErrorAnswer a = raiseError(div);
        QCOMPARE(a.action, ErrorAction::Substitute);
        QCOMPARE(a.substitute.num(), 0.0);
        QVERIFY(!NETERR());

        ErrorRecord lock = record(GenCode::Lock, 0, false, true);
        for (int i = 0; i < 3; ++i)   // retried every time it comes back
            QCOMPARE(DEFERROR(lock).action, ErrorAction::Retry);
        QVERIFY(!NETERR());

        ErrorRecord sharing = record(GenCode::Open, 32, false, false, true);
        QCOMPARE(DEFERROR(sharing).action, ErrorAction::Default);
        QVERIFY(NETERR(false));

        ErrorRecord append = record(GenCode::AppendLock, 0, false, false, true);
        QCOMPARE(DEFERROR(append).action, ErrorAction::Default);
        QVERIFY(NETERR(false));
        setErrorHandler({});
    }

    // A warning that may be passed over (a table mended at open) goes to the log, without a
    // box, and the work goes on.
    void warningIsLoggedAndPassed() {
        const QString dir = tmp.filePath("warning");
        QDir().mkpath(dir);
        platform::setProgramFolderOverride(dir.toStdString());
        MY_ERRORSYS();
        ErrorRecord w = record(GenCode::Corruption, 0, false, false, true);
        w.severity = Severity::Warning;
        w.subCode = GenCode::Corruption;
        w.description = "tabela je popravljena";
        QCOMPARE(raiseError(w).action, ErrorAction::Default);
        setErrorHandler({});
        platform::setProgramFolderOverride({});
        const QList<QByteArray> lines = readFile(dir + "/_ERROR.TXT").split('\n');
        QCOMPARE(lines.value(2),
                 QByteArray("Warning DBFCDX/32  tabela je popravljena: FISKALNI.DBF\r"));
        QCOMPARE(lines.size(), 5);
    }

    void errorLine_data() {
        QTest::addColumn<int>("severity");
        QTest::addColumn<QString>("subsystem");
        QTest::addColumn<bool>("textual");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("os");
        QTest::addColumn<QString>("line");
        QTest::newRow("operation, no file")
            << 2 << "DBFCDX" << true << ""
            << "DBAPPEND" << 0 << "Error DBFCDX/1001  Open error: DBAPPEND";
        QTest::newRow("file and DOS error")
            << 3 << "DBFCDX" << true << "T.DBF"
            << "DBUSEAREA" << 2 << "Error DBFCDX/1001  Open error: T.DBF (DOS Error 2)";
        QTest::newRow("neither file nor operation") << 2 << "BASE" << true << ""
                                                    << "" << 0 << "Error BASE/1001  Open error";
        QTest::newRow("warning of unknown kinds") << 1 << "" << false << ""
                                                  << "" << 0 << "Warning ???/???";
    }
    void errorLine() {
        QFETCH(int, severity);
        QFETCH(QString, subsystem);
        QFETCH(bool, textual);
        QFETCH(QString, file);
        QFETCH(QString, operation);
        QFETCH(int, os);
        QFETCH(QString, line);
        ErrorRecord e = record(GenCode::Open, os);
        e.severity = Severity(severity);
        e.subSystem = subsystem.toStdString();
        e.subSystemIsText = e.subCodeIsNumber = e.descriptionIsText = textual;
        e.fileName = file.toStdString();
        e.operation = operation.toStdString();
        const std::string report = errorReport(e, {{"OTVORI", 120}, {"MAIN", 7}});
        QCOMPARE(report, "\r\n" + line.toStdString() +
                             "\r\nCalled from OTVORI(120)\r\nCalled from MAIN(7)");
        QVERIFY(line.toStdString().starts_with(ERRORMESSAGE(e)));
    }

    void logRecord() {
        const std::string rec =
            errorLogRecord("05.03.2021", "14:07:09", "\r\nError BASE/1  x\r\nCalled from F(3)");
        const QList<QByteArray> lines = QByteArray::fromStdString(rec).split('\n');
        const QList<QByteArray> expected{"05.03.2021 - 14:07:09\r",
                                         "---------------------\r",
                                         "Error BASE/1  x\r",
                                         "Called from F(3)\r",
                                         "\r",
                                         ""};
        QCOMPARE(lines, expected);
    }

    void logAppendsRecords() {
        const QString dir = tmp.filePath("log");
        QDir().mkpath(dir);
        platform::setProgramFolderOverride(dir.toStdString());
        auto oldToday = setTodaySource([] { return Date::fromYmd(2021, 3, 5); });
        PISI_ERRORLOG("\r\nfirst");
        PISI_ERRORLOG("\r\nsecond");
        setTodaySource(oldToday);
        const QList<QByteArray> lines = readFile(dir + "/_ERROR.TXT").split('\n');
        QCOMPARE(lines.size(), 9);
        QVERIFY(QRegularExpression("^05\\.03\\.2021 - \\d\\d:\\d\\d:\\d\\d\r$")
                    .match(QString(lines[0]))
                    .hasMatch());
        QCOMPARE(lines[2], QByteArray("first\r"));
        QCOMPARE(lines[3], QByteArray("\r"));
        QCOMPARE(lines[6], QByteArray("second\r"));

        // A log that cannot be written stays silent.
        platform::setProgramFolderOverride((dir + "/missing").toStdString());
        PISI_ERRORLOG("\r\nlost");
        QVERIFY(!QFile::exists(dir + "/missing/_ERROR.TXT"));
        platform::setProgramFolderOverride({});
    }

    void fatalErrorEndsTheProgram() {
        const QString dir = tmp.filePath("fatal");
        QDir().mkpath(dir);
        writeFile(dir + "/_ERROR.TXT", "earlier record\r\n\r\n");
        QCOMPARE(runChild("--fatal", dir), 1);
        QCOMPARE(readFile(dir + "/exit-steps"), QByteArray("ran"));

        const QList<QByteArray> box = readFile(dir + "/box.txt").split('\n');
        QCOMPARE(QString::fromUtf8(box.value(0)), QString::fromUtf8(kRunTimeErrorTitle));
        QCOMPARE(box.value(1).toInt(), int(QMessageBox::Critical));
        QCOMPARE(box.value(3), QByteArray("Error BASE/2041  Write error: T.DBF (DOS Error 2)"));

        const QByteArray log = readFile(dir + "/_ERROR.TXT");
        QVERIFY(log.startsWith("earlier record\r\n\r\n"));   // appended, never truncated
        const QList<QByteArray> lines = log.mid(18).split('\n');
        QVERIFY(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4} - \\d\\d:\\d\\d:\\d\\d\r$")
                    .match(QString(lines[0]))
                    .hasMatch());
        QCOMPARE(lines[1], QByteArray("---------------------\r"));
        QCOMPARE(lines[2], QByteArray("Error BASE/2041  Write error: T.DBF (DOS Error 2)\r"));
        int last = lines.size() - 1;
        QCOMPARE(lines[last], QByteArray());
        QCOMPARE(lines[last - 1], QByteArray("\r"));
        // Call levels from where the error arose out to the entry point, named in every build
        // (the symbol table, or the exported symbols without addr2line).
        QVERIFY2(lines[3].startsWith("Called from raiseFatalHere("), lines[3].constData());
        QVERIFY2(lines[last - 2].startsWith("Called from main("), lines[last - 2].constData());
        for (int i = 3; i < last - 1; ++i)
            QVERIFY(lines[i].startsWith("Called from ") && lines[i].endsWith(")\r"));
        if (!buildTellsLines())
            QSKIP("No debug information in this build (or no addr2line): call levels carry line 0");
        QVERIFY2(!lines[3].startsWith("Called from raiseFatalHere(0)"), lines[3].constData());
        QVERIFY2(!lines[last - 2].startsWith("Called from main(0)"), lines[last - 2].constData());
    }

    void unwritableLogStillEnds() {
        const QString dir = tmp.filePath("nolog");
        // A folder in the log's place cannot be opened for writing, whatever the user's rights.
        QDir().mkpath(dir + "/_ERROR.TXT");
        QCOMPARE(runChild("--fatal", dir), 1);
        QVERIFY(QFile::exists(dir + "/box.txt"));
        QVERIFY(QFileInfo(dir + "/_ERROR.TXT").isDir());
    }

    void withoutLog() {
        const QString dir = tmp.filePath("updater");
        QDir().mkpath(dir);
        QCOMPARE(runChild("--fatal-nolog", dir), 1);
        QVERIFY(QFile::exists(dir + "/box.txt"));
        QVERIFY(!QFile::exists(dir + "/_ERROR.TXT"));
    }

    void uncaughtExceptionReachesTheHandler() {
        const QString dir = tmp.filePath("throw");
        QDir().mkpath(dir);
        QCOMPARE(runChild("--throw", dir), 1);
        const QByteArray log = readFile(dir + "/_ERROR.TXT");
        QVERIFY2(log.contains("\r\nError C++/0  boom: std::runtime_error\r\n"), log.constData());
        QVERIFY2(log.contains("Called from throwUncaught("), log.constData());
        QVERIFY(QFile::exists(dir + "/box.txt"));
    }
};

int main(int argc, char **argv) {
    if (argc >= 3 &&
        (std::strcmp(argv[1], "--fatal") == 0 || std::strcmp(argv[1], "--throw") == 0 ||
         std::strcmp(argv[1], "--fatal-nolog") == 0))
        return fatalChild(argc, argv);
    QApplication app(argc, argv);
    TestMyError t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_myerror.moc"
