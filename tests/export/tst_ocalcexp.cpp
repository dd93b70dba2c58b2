// ctest-label: locale
// The export through the office suite, run against a real headless office that the test
// starts with its own profile; the .xls is read back with xlrd and the .ods through its
// content.xml. The file runs again under a Serbian locale, whose number notation the office
// would otherwise apply to the format codes.
#include <QtTest>

#include <QDirIterator>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "export/lxw_exp.h"
#include "export/ocalcexp.h"
#include "export/oocalc.h"
#include "helper_xlsx.h"
#include "platform/filelock.h"
#include "platform/office/automation.h"

using namespace veldra;
using office::AutoValue;
using xlsxtest::col;
using xlsxtest::Scratch;

namespace {

// True when /proc reports the process as stopped (state T).
bool processStopped(long pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line[close + 2] == 'T';
}

Value row(List cells) { return Value(std::move(cells)); }

const char *kOffice = "/usr/lib/libreoffice/program/soffice.bin";

bool officeInstalled() { return ::access(kOffice, X_OK) == 0; }

// Processes whose command line names the folder (an office started on that profile).
int processesNaming(const QString &text) {
    int n = 0;
    QDirIterator it("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile f(it.next() + "/cmdline");
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8()))
            ++n;
    }
    return n;
}

// A running process (a zombie counts as ended).
bool alive(long pid) {
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray stat = f.readAll();
    int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// Child mode of this program: start an office, tell its process id, die like a crash (no exit
// handlers run). The test below checks that the office does not outlive it.
void runAsChild() {
    const char *profile = std::getenv("VELDRA_OFFICE_CHILD_PROFILE");
    if (!profile)
        return;
    office::OfficeOptions o;
    o.headless = true;
    o.profileDir = profile;
    office::setOfficeOptions(o);
    office::AutoObject sm = office::createObject("com.sun.star.ServiceManager");
    std::vector<long> pids = office::runningOffices();
    std::printf("%ld\n", pids.empty() ? 0L : pids.front());
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
}

struct ReadBack {
    QJsonObject xls, ods;
    QString error;
    QJsonObject x(const QString &ref) const { return xls["cells"].toObject()[ref].toObject(); }
    QJsonObject o(const QString &ref) const { return ods["cells"].toObject()[ref].toObject(); }
    QString style(const QString &ref, const QString &key) const {
        return o(ref)["style"].toObject()[key].toString();
    }
    QString data(const QString &ref, const QString &key) const {
        return o(ref)["style"].toObject()["data"].toObject()[key].toString();
    }
};

ReadBack readBoth(const std::string &xls, const std::string &ods) {
    QProcess p;
    p.start("/usr/bin/python3", {QStringLiteral(VELDRA_TEST_DATA "/read_calc.py"),
                                 QString::fromStdString(xls), QString::fromStdString(ods)});
    p.waitForFinished(120000);
    ReadBack r;
    QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    r.error = root.contains("error") ? root["error"].toString()
                                     : QString::fromUtf8(p.readAllStandardError());
    r.xls = root["xls"].toObject();
    r.ods = root["ods"].toObject();
    return r;
}

}   // namespace

class TestOfficeExport : public QObject {
    Q_OBJECT

    QTemporaryDir profileHome;
    QString profile;

    void needOffice() {
        if (officeInstalled())
            return;
        if (qEnvironmentVariableIsSet("VELDRA_REQUIRE_OFFICE"))
            QFAIL("the office (libreoffice-calc-nogui) is required here but not installed");
        QSKIP("no office installed (libreoffice-calc-nogui): the export is not tested");
    }

private slots:
    void initTestCase() {
        runAsChild();
        profile = profileHome.path() + "/profile";
        office::OfficeOptions o;
        o.headless = true;
        o.profileDir = profile.toStdString();
        o.callTimeoutMs = 120000;
        office::setOfficeOptions(o);
        if (!officeInstalled())
            return;
        // Seed the profile: the first start of an office on an empty profile is slow.
        QElapsedTimer t;
        t.start();
        std::string reason;
        office::AutoObject sm = office::createObject("com.sun.star.ServiceManager", &reason);
        QVERIFY2(!sm.isNull(), reason.c_str());
        AutoValue desktop = sm.call("createInstance", {"com.sun.star.frame.Desktop"});
        QVERIFY(desktop.isObject());
        desktop.object().call("terminate");
        qInfo("profile seeded in %lld ms", t.elapsed());
    }

    void cleanup() {
        // Whatever a test did, no office of ours outlives it.
        QCOMPARE(office::runningOffices().size(), std::size_t(0));
        QCOMPARE(processesNaming(profile), 0);
    }

    void noRows() {
        Scratch s;
        QCOMPARE(CALC_EXPORT({}, {col("A", "A", "C", 5)}, List{}, "Prazno", true), std::string());
        QCOMPARE(s.messages, std::vector<std::string>{"Nema ništa za pregled!"});
    }

    void noOffice() {
        Scratch s;
        office::OfficeOptions saved = office::officeOptions();
        office::OfficeOptions missing = saved;
        missing.program = "/nonexistent/office/soffice.bin";
        office::setOfficeOptions(missing);
        std::string path = CALC_EXPORT({}, {col("A", "Naziv", "C", 5)}, List{row({Value("x")})},
                                       "Bez ofisa", true);
        office::setOfficeOptions(saved);
        QCOMPARE(path, std::string());
        QCOMPARE(s.messages, (std::vector<std::string>{"OpenOffice nije dostupan!",
                                                       "Greška pri inicijalizaciji OOffice!"}));
        QVERIFY(QDir(QString::fromStdString(s.tmp())).isEmpty());
        QVERIFY(s.opened.empty());
    }

    // An office that never answers on its pipe is given up after the start time-out and ended.
    void silentOfficeTimesOut() {
        QTemporaryDir dir;
        const QString fake = dir.path() + "/soffice.bin";
        QFile script(fake);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // A sleep of its own, told apart from one of another run of this test beside it.
        const QString sleeper = QString("4321.%1").arg(QCoreApplication::applicationPid());
        script.write(("#!/bin/sh\nexec sleep " + sleeper + "\n").toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        office::OfficeOptions saved = office::officeOptions();
        office::OfficeOptions silent = saved;
        silent.program = fake.toStdString();
        silent.startTimeoutMs = 1500;
        office::setOfficeOptions(silent);
        QElapsedTimer t;
        t.start();
        std::string reason;
        office::AutoObject sm = office::createObject("com.sun.star.ServiceManager", &reason);
        office::setOfficeOptions(saved);
        QVERIFY(sm.isNull());
        QVERIFY2(reason.find("did not answer") != std::string::npos, reason.c_str());
        QVERIFY2(t.elapsed() < 15000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(processesNaming(sleeper), 0);
    }

    void helpers_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("one colon") << "a:b"
                                   << "a:b";
        QTest::newRow("repeated") << "C:\\x:y:z"
                                  << "C:\\x y z";
        QTest::newRow("none") << "abc"
                              << "abc";
    }
    void helpers() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(QString::fromStdString(IZBACI_IZ_NAZIVA(in.toStdString(), ':')), out);
    }

    void fileUrl() {
        QCOMPARE(CONVERTTOURL("/tmp/a b/Račun #1%.ods"),
                 std::string("file:///tmp/a%20b/Ra%C4%8Dun%20%231%25.ods"));
        QCOMPARE(KOLONE_ALIGN(col("A", "A", "C", 5)).isNil(), true);
        MyKOLONA centred = col("A", "A", "C", 5);
        centred.cALIGN = Value("C");
        QCOMPARE(KOLONE_ALIGN(centred).num(), 2.0);
    }

    // The layer itself: calls by name, structures, formats, refusals; the office ends with
    // the last reference.
    void automationLayer() {
        needOffice();
        Scratch s;
        MyOOCalc calc;
        calc.New(s.tmp() + "sloj.ods");
        QVERIFY2(!calc.oDoc.isNull(), calc.cGRESKA.c_str());
        AutoValue bad = calc.oSheet.call("nemaTakveMetode", {1});
        QVERIFY(bad.failed());
        QVERIFY2(bad.errorText().find("unknown method") != std::string::npos,
                 bad.errorText().c_str());
        QVERIFY(calc.oServiceManager.call("Bridge_GetStruct", {"com.sun.star.nema.Tip"}).failed());

        const std::string code = "#,##0.00;-#,##0.00;\"\"";
        int first = FINDCREATENUMBERFORMAT(code, calc.oDoc, calc.oServiceManager);
        int second = FINDCREATENUMBERFORMAT(code, calc.oDoc, calc.oServiceManager);
        QVERIFY(first > 0);
        QCOMPARE(second, first);
        // The key reads back as the same code in the en-US notation.
        AutoValue formats = calc.oDoc.call("getNumberFormats");
        AutoValue props = formats.object().call("getByKey", {first});
        QVERIFY2(props.isObject(), props.errorText().c_str());
        QCOMPARE(QString::fromStdString(props.object().get("FormatString").value().text()),
                 QString::fromStdString(code));

        calc.AddRow();
        calc.AddCell(Value("okvir"), {}, {}, {}, {}, Value(35));
        AutoValue cell = calc.oSheet.call("getCellByPosition", {0, 0});
        AutoValue border = cell.object().get("TableBorder");
        QVERIFY2(border.isObject() && border.object().isStruct(), border.errorText().c_str());
        QCOMPARE(border.object().get("TopLine").object().get("OuterLineWidth").value().num(), 35.0);
        QCOMPARE(border.object().get("IsLeftLineValid").value().logical(), true);
        QCOMPARE(cell.object().call("getString").value().text(), std::string("okvir"));
        QVERIFY2(calc.ok(), calc.cGRESKA.c_str());
        calc.Release();
        QVERIFY(calc.ok());
        QVERIFY(QFile::exists(QString::fromStdString(s.tmp() + "sloj.ods")));
        QVERIFY(!QFile::exists(QString::fromStdString(s.tmp() + "sloj.xls")));
    }

    // A call that never returns ends in the watchdog, not in a hung program.
    void hungOfficeEndsTheCall() {
        needOffice();
        office::OfficeOptions saved = office::officeOptions();
        office::OfficeOptions quick = saved;
        quick.callTimeoutMs = 2000;
        office::setOfficeOptions(quick);
        std::string reason;
        office::AutoObject sm = office::createObject("com.sun.star.ServiceManager", &reason);
        office::setOfficeOptions(saved);
        QVERIFY2(!sm.isNull(), reason.c_str());
        std::vector<long> pids = office::runningOffices();
        QCOMPARE(pids.size(), std::size_t(1));
        ::kill(pid_t(pids[0]), SIGSTOP);
        // A stop is delivered asynchronously: on a busy machine the office may still answer
        // one more request unless the test waits until the kernel reports it stopped.
        QTRY_VERIFY_WITH_TIMEOUT(processStopped(pids[0]), 5000);
        QElapsedTimer t;
        t.start();
        AutoValue desktop = sm.call("createInstance", {"com.sun.star.frame.Desktop"});
        QVERIFY(desktop.failed());
        QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
        // Later calls fail at once.
        QVERIFY(sm.call("createInstance", {"com.sun.star.frame.Desktop"}).failed());
        sm = office::AutoObject();
    }

    void officeEndsWithThisProcess() {
        needOffice();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELDRA_OFFICE_CHILD_PROFILE", profile);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"noRows"});
        QVERIFY(child.waitForFinished(180000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // The last line is the office's process id (the test framework's header comes first).
        long pid = child.readAllStandardOutput().trimmed().split('\n').last().toLong();
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 15000);
    }

    void fullExport() {
        needOffice();
        Scratch s;
        MyKOLONA naziv = col("NAZ", "Naziv", "C", 20);
        naziv.nBACKCOLOR = Value(RGB(255, 0, 0));
        naziv.nFORECOLOR = Value(RGB(255, 255, 255));
        MyKOLONA skrivena = col("SKR", "Skrivena", "C", 5);
        skrivena.lVIDLJIVA = Value(false);
        MyKOLONA iznos = col("IZN", "Iznos", "N", 12, 2);
        iznos.lTOTAL = Value(true);
        iznos.aTOTAL = Value(List{Value(0), Value(-1179.44, 2)});
        MyKOLONA kom = col("KOM", "Kom", "N", 8, 0);
        MyKOLONA datum = col("DAT", "Datum", "D", 10);
        datum.cALIGN = Value("C");
        MyKOLONA_LIST cols{naziv, skrivena, iznos, kom, datum};

        List rows{row({Value("Čaj od nane   "), Value("x"), Value(1234.5, 2), Value(3),
                       Value(Date::fromYmd(2024, 3, 1))}),
                  row({Value("Шљива"), Value("y"), Value(-2413.94, 2), Value(0),
                       Value(List{Value(Date::fromYmd(2024, 3, 2)), Value(), Value(RGB(0, 128, 0)),
                                  Value(), Value(0)})})};
        List heading{Value("Radnja „Đurđevak“"), Value(List{Value("PIB:"), Value("123456789")})};

        // The .ods name is free but its .xls twin is held: both move on to the next free name.
        const std::string base = s.tmp() + "Promet 12 30 a b c";
        QFile held(QString::fromStdString(base + ".xls"));
        QVERIFY(held.open(QIODevice::ReadWrite));
        QCOMPARE(platform::holdFile(held.handle(), platform::LockKind::Shared),
                 platform::LockResult::Ok);

        // A post row after the totals, with a logical value.
        List after{row({Value(true), Value("z"), Value(5.5, 2), Value(), Value()})};
        std::string path = CALC_EXPORT({}, cols, rows, "Promet 12:30 a?b*c", true, Value(after),
                                       Value(heading), true);
        QVERIFY2(s.messages.empty(), s.messages.empty() ? "" : s.messages.front().c_str());
        QCOMPARE(QString::fromStdString(path), QString::fromStdString(base + "2.ods"));
        QCOMPARE(s.opened, std::vector<std::string>{base + "2.xls"});

        ReadBack r = readBoth(base + "2.xls", base + "2.ods");
        QVERIFY2(!r.xls.isEmpty() && !r.ods.isEmpty(), qPrintable(r.error));

        // Heading lines, one per row, the array spread over the columns.
        QCOMPARE(r.x("A1")["value"].toString(), QString("Radnja „Đurđevak“"));
        QCOMPARE(r.x("B2")["value"].toString(), QString("123456789"));
        // Header: centred, red background with white letters; the hidden column takes no place.
        QCOMPARE(r.x("A3")["value"].toString(), QString("Naziv"));
        QCOMPARE(r.x("A3")["back"].toString(), QString("FF0000"));
        QCOMPARE(r.x("A3")["font"].toString(), QString("FFFFFF"));
        QCOMPARE(r.x("A3")["hor"].toInt(), 2);
        QCOMPARE(r.x("B3")["value"].toString(), QString("Iznos"));
        QCOMPARE(r.x("D3")["hor"].toInt(), 2);
        QCOMPARE(r.style("A3", "back").toLower(), QString("#ff0000"));
        QCOMPARE(r.style("A3", "font").toLower(), QString("#ffffff"));
        // Texts: trailing blanks gone; Cyrillic in Latin letters under the text flag.
        QCOMPARE(r.x("A4")["value"].toString(), QString("Čaj od nane"));
        QCOMPARE(r.o("A4")["text"].toString(), QString("Čaj od nane"));
        QCOMPARE(r.x("A5")["value"].toString(), QString("Šljiva"));
        // Numbers with the column's format: grouping, two decimals, zero shown empty.
        QCOMPARE(r.x("B4")["value"].toDouble(), 1234.5);
        QCOMPARE(r.x("B4")["format"].toString(), QString("[$-409]#,##0.00;\\-#,##0.00;\"\""));
        QCOMPARE(r.o("B4")["value"].toString(), QString("1234.5"));
        QCOMPARE(r.data("B4", "decimals"), QString("2"));
        QCOMPARE(r.data("B4", "grouping"), QString("true"));
        QCOMPARE(r.o("C5")["text"].toString(), QString(""));
        QCOMPARE(r.o("C5")["value"].toString(), QString("0"));
        QCOMPARE(r.x("C4")["format"].toString(), QString("[$-409]#,##0;\\-#,##0;\"\""));
        // Dates: day numbers shown dd.mm.yyyy, centred by the column; a cell's own
        // alignment and background win.
        QCOMPARE(r.o("D4")["type"].toString(), QString("date"));
        QCOMPARE(r.o("D4")["value"].toString(), QString("2024-03-01"));
        QCOMPARE(r.o("D4")["text"].toString(), QString("01.03.2024"));
        QCOMPARE(r.x("D4")["hor"].toInt(), 2);
        QCOMPARE(r.x("D5")["value"].toDouble(), 45353.0);
        QCOMPARE(r.x("D5")["back"].toString(), QString("008000"));
        QCOMPARE(r.x("D5")["hor"].toInt(), 0);
        // Totals: the number with the column's format and nothing else; empty text elsewhere.
        QCOMPARE(r.x("B6")["value"].toDouble(), -1179.44);
        QCOMPARE(r.o("B6")["text"].toString(), QString("-1,179.44"));
        QCOMPARE(r.x("B6")["back"].toString(), QString());
        // The post row: a boolean cell, a number with its column's format.
        QCOMPARE(r.x("A7")["type"].toString(), QString("boolean"));
        QCOMPARE(r.x("A7")["value"].toInt(), 1);
        QCOMPARE(r.o("A7")["type"].toString(), QString("boolean"));
        QCOMPARE(r.o("B7")["text"].toString(), QString("5.50"));
        QCOMPARE(r.xls["rows"].toInt(), 7);
    }
};

QTEST_MAIN(TestOfficeExport)
#include "tst_ocalcexp.moc"
