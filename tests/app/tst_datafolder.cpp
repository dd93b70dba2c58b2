// The data folder as people treat it, met by the real opener and the real load of a journal:
// a folder copied whole beside the original (or an older copy of its index put back), an
// index left with tags missing by a start that ended while they were built, and records
// damaged by another program. Every committed invoice stays, once; python3-dbf reads the
// invoice table back.
#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <set>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "app/tables.h"
#include "base/files.h"
#include "base/msgbox.h"
#include "platform/apppath.h"
#include "platform/filelock.h"
#include "store/table.h"
#include "store/workarea.h"

static void initIcons() { Q_INIT_RESOURCE(rcc_veldra); }

using namespace veldra;

namespace {

// Invoices "R-<first>" .. "R-<first + n - 1>" of one secure element, each of total `base` + i.
QByteArray journal(int first, int n, int base) {
    QByteArray x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ArrayOfInvoice>";
    for (int i = first; i < first + n; ++i)
        x += "<Invoice><InvoiceNumber>R-" + QByteArray::number(i) +
             "</InvoiceNumber><TIN>101234567</TIN><RequestedBy>AAAA1111</RequestedBy>"
             "<SDCTime_ServerTimeZone>01.06.2023. 08:00:00</SDCTime_ServerTimeZone>"
             "<TotalAmount>" +
             QByteArray::number(base + i) +
             "</TotalAmount><TransactionType>Sale</TransactionType>"
             "<InvoiceType>Normal</InvoiceType></Invoice>";
    return x + "</ArrayOfInvoice>";
}

// FISKALNI as python3-dbf reads it, one line per record in record order: "<number>|<total>",
// or "<damaged>" for a record it refuses to read.
QStringList pythonRows(const QString &dbfFile) {
    const QString script =
        QStringLiteral("import dbf, sys\n"
                       "t = dbf.Table(sys.argv[1])\n"
                       "t.open(dbf.READ_ONLY)\n"
                       "for i in range(len(t)):\n"
                       "    try:\n"
                       "        r = t[i]\n"
                       "        print('%s|%.2f' % (r.inv_number.strip(), r.ukupno))\n"
                       "    except dbf.DbfError:\n"
                       "        print('<damaged>')\n");
    QProcess p;
    p.start("/usr/bin/python3", {"-c", script, dbfFile});
    p.waitForFinished(60000);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (p.exitCode() != 0)
        qWarning("python3-dbf: %s", qPrintable(err));
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The lines pythonRows() gives for invoices first .. first + n - 1 of totals base + i.
QStringList rowsOf(int first, int n, int base) {
    QStringList l;
    for (int i = first; i < first + n; ++i)
        l << QString("R-%1|%2.00").arg(i).arg(base + i);
    return l;
}

QByteArray bytesOf(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool copyFolder(const QString &from, const QString &to) {
    QDir().mkpath(to);
    for (const QString &f : QDir(from).entryList(QDir::Files))
        if (!QFile::copy(from + "/" + f, to + "/" + f))
            return false;
    return true;
}

}   // namespace

class TestDataFolder : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QStringList messages;
    int folders = 0;

    QString newFolder() { return dir.path() + "/d" + QString::number(++folders); }
    static QString tables(const QString &folder) { return folder + "/VELDBAZE/"; }

    // A start of the program on `folder` (its tables opened as at start-up), a load of each
    // journal into the main window, and the end (tables closed).
    void run(const QString &folder, const QList<QByteArray> &journals = {}) {
        QDir().mkpath(folder);
        OTVORI_BAZE(folder.toStdString());
        MainWindow w(qApp);
        for (const QByteArray &j : journals) {
            const QString path = dir.path() + "/journal.xml";
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(j);
            f.close();
            loadJournalFile(path.toStdString(), w.fields(), w.data);
        }
        store::dbCloseAll();
    }

private slots:
    void initTestCase() {
        // The program folder (and with it the work folder TMP of migrations) in the scratch
        // folder, as a start makes it.
        platform::setProgramFolderOverride((dir.path() + "/").toStdString());
        QVERIFY(QDir().mkpath(QString::fromStdString(workFolder()) + "TMP"));
        initIcons();
        useProgramSettings();
        setMessageBoxAnswerer([this](const MessageBoxRequest &r) {
            messages << QString::fromStdString(r.text);
            return MB_OK;
        });
    }
    void init() { messages.clear(); }
    void cleanup() { store::dbCloseAll(); }   // also after a failed check

    // The start-up's check of rights minds only the program's own files in VELDBAZE: what
    // the opener makes there, and the copies a structure change stages beside a table.
    void ownFilesOfTheDataFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("own");
        QTest::newRow("table") << "FISKALNI.DBF" << true;
        QTest::newRow("index") << "ZAPAMTI.cdx" << true;
        QTest::newRow("index, upper case") << "FISKALNI.CDX" << true;
        QTest::newRow("memo") << "ZAPAMTI.fpt" << true;
        QTest::newRow("staged table") << "FISKALNI.DBF.new" << true;
        QTest::newRow("staged memo") << "ZAPAMTI.FPT.new" << true;
        QTest::newRow("a note") << "napomena.txt" << false;
        QTest::newRow("a note named like a table") << "FISKALNI.txt" << false;
        QTest::newRow("a copy") << "FISKALNI.DBF.bak" << false;
        QTest::newRow("another table") << "KOPIJA.DBF" << false;
        QTest::newRow("lower-case stem") << "fiskalni.dbf" << false;
        QTest::newRow("no extension") << "ZAPAMTI" << false;
        QTest::newRow("tag name as a file") << "FISKALN2.cdx" << false;
    }
    void ownFilesOfTheDataFolder() {
        QFETCH(QString, name);
        QFETCH(bool, own);
        QCOMPARE(ownTableFile(name.toStdString()), own);
    }
    void openerMakesOnlyOwnFiles() {
        const QString folder = newFolder();
        run(folder, {journal(1, 3, 100)});
        const QStringList made = QDir(tables(folder)).entryList(QDir::Files | QDir::Hidden);
        QVERIFY(made.size() >= 4);
        for (const QString &f : made)
            QVERIFY2(ownTableFile(f.toStdString()), qPrintable(f));
    }

    void copiedFolder_data() {
        QTest::addColumn<QString>("source");
        // The whole folder copied (a backup restored beside it, a second PC set up by copying),
        // each copy storing one invoice of its own; the copy's index moved across.
        QTest::newRow("index of the sibling copy") << "sibling";
        // The folder's own index from before its last load, put back.
        QTest::newRow("older copy of its own index") << "older";
        // The copy's index as another program writes it: nothing of ours in its header.
        QTest::newRow("index of another program's making") << "foreign";
    }
    void copiedFolder() {
        QFETCH(QString, source);
        const QString ours = newFolder(), theirs = newFolder();
        run(ours, {journal(1, 50, 100)});
        QVERIFY(copyFolder(tables(ours), tables(theirs)));
        const QString cdx = tables(ours) + "FISKALNI.cdx", older = theirs + "/older.cdx";
        QVERIFY(QFile::copy(cdx, older));
        run(ours, {journal(1001, 1, 100)});
        run(theirs, {journal(2001, 1, 100)});
        const QString from = source == "older" ? older : tables(theirs) + "FISKALNI.cdx";
        if (source == "foreign") {
            // Other programs leave the header's reserved bytes, where our mark lives, zero.
            QFile f(from);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(16));
            f.write(QByteArray(478, '\0'));
        }
        QVERIFY(QFile::remove(cdx));
        QVERIFY(QFile::copy(from, cdx));
        // Every journal loaded again, with the copy's invoice among them.
        run(ours, {journal(1, 50, 300), journal(1001, 1, 300), journal(2001, 1, 300)});
        QCOMPARE(messages, QStringList());
        QStringList want = rowsOf(1, 50, 300) + rowsOf(1001, 1, 300) + rowsOf(2001, 1, 300);
        QCOMPARE(pythonRows(tables(ours) + "FISKALNI.DBF"), want);
        QCOMPARE(store::checkTableFile((tables(ours) + "FISKALNI").toStdString()), std::string());
    }

    void missingTags_data() {
        QTest::addColumn<QStringList>("left");   // tags the index file holds: name=key
        QTest::addColumn<QStringList>("keys");   // every tag's key afterwards, in file order
        const QString k1 = "FISKALNI=PIB+BE+INV_NUMBER", k2 = "FISKALN2=PIB+BE+DTOS(DATUM)",
                      k3 = "FISKALN3=PIB+DTOS(DATUM)+BE";
        // What a start ended while the tags were built after a migration leaves.
        QTest::newRow("the last two missing") << QStringList{k1} << QStringList{k1, k2, k3};
        QTest::newRow("the first missing") << QStringList{k2, k3} << QStringList{k2, k3, k1};
        // A tag of the same name with another key is not missing: it is used as it is.
        QTest::newRow("one of another key, one missing")
            << QStringList{k1, "FISKALN2=PIB+BE"} << QStringList{k1, "FISKALN2=PIB+BE", k3};
    }
    void missingTags() {
        QFETCH(QStringList, left);
        QFETCH(QStringList, keys);
        const QString folder = newFolder();
        run(folder, {journal(1, 50, 100)});
        const std::string table = (tables(folder) + "FISKALNI").toStdString();
        QVERIFY(QFile::remove(tables(folder) + "FISKALNI.cdx"));
        {
            auto t = store::Table::open(table, true);
            QVERIFY(t);
            for (const QString &tag : left)
                QVERIFY(t->createTag(tag.section('=', 0, 0).toStdString(),
                                     tag.section('=', 1).toStdString()));
        }
        OTVORI_BAZE(folder.toStdString());
        store::Table *t = store::dbTable(std::string_view("FISKALNI"));
        QVERIFY(t);
        QStringList got;
        for (int o = 1; o <= t->orderCount(); ++o)
            got << QString::fromStdString(t->orderName(o) + "=" + t->orderKeyExpr(o));
        QCOMPARE(got, keys);
        QCOMPARE(t->orderName(t->order()), std::string("FISKALNI"));   // the first declared
        QCOMPARE(t->check(), std::string());
        store::dbCloseAll();
        // A later start finds them all and builds nothing.
        const QByteArray index = bytesOf(tables(folder) + "FISKALNI.cdx");
        run(folder);
        QCOMPARE(bytesOf(tables(folder) + "FISKALNI.cdx"), index);
        // The loads seek through the first tag: one row per invoice.
        run(folder, {journal(1, 55, 200)});
        QCOMPARE(messages, QStringList());
        QCOMPARE(pythonRows(tables(folder) + "FISKALNI.DBF"), rowsOf(1, 55, 200));
        QCOMPARE(store::checkTableFile(table), std::string());
    }

    // A start that stops at any write while it migrates FISKALNI from an earlier version's
    // structure and builds its tags (here a write that fails, as under a kill it never
    // happens): the next start has every declared tag, and the load one row per invoice.
    void stoppedWhileMigratingAndBuildingTags() {
        const QString seed = newFolder();
        run(seed);
        const std::string old = (tables(seed) + "FISKALNI").toStdString();
        QVERIFY(QFile::remove(tables(seed) + "FISKALNI.cdx"));
        QVERIFY(store::Table::create(old, {{"PIB", 'C', 13, 0},
                                           {"BE", 'C', 8, 0},
                                           {"INV_NUMBER", 'C', 30, 0},
                                           {"DATUM", 'D', 8, 0},
                                           {"UKUPNO", 'N', 14, 2}}));
        {
            auto t = store::Table::open(old, true);
            QVERIFY(t);
            for (int i = 1; i <= 50; ++i) {
                QVERIFY(t->append());
                QVERIFY(t->put("PIB", Value("101234567")) && t->put("BE", Value("AAAA1111")) &&
                        t->put("INV_NUMBER", Value("R-" + std::to_string(i))) &&
                        t->put("UKUPNO", Value(100.0 + i, 2)));
            }
        }
        const QStringList declared{"FISKALNI", "FISKALN2", "FISKALN3"};
        int tagsLeftMissing = 0;
        long n = 1;
        for (;; ++n) {
            const QString folder = newFolder();
            QVERIFY(copyFolder(tables(seed), tables(folder)));
            platform::failNthIo(platform::IoKind::Write, n);
            OTVORI_BAZE(folder.toStdString());
            const long calls = platform::ioCalls(platform::IoKind::Write);
            platform::failNthIo(platform::IoKind::Write, 0);
            store::dbCloseAll();
            const std::string table = (tables(folder) + "FISKALNI").toStdString();
            bool missing = false;
            {
                auto t = store::Table::open(table, false);
                QVERIFY(t);
                missing = t->fieldCount() == 15 && t->orderCount() > 0 && t->orderCount() < 3;
            }
            tagsLeftMissing += missing;
            messages.clear();
            run(folder, {journal(1, 50, 300)});
            QVERIFY2(messages.isEmpty(),
                     qPrintable(QString("point %1: ").arg(n) + messages.join('\n')));
            auto t = store::Table::open(table, false);
            QVERIFY(t);
            QCOMPARE(t->fieldCount(), 15);
            QStringList tags;
            for (int o = 1; o <= t->orderCount(); ++o)
                tags << QString::fromStdString(t->orderName(o));
            tags.sort();
            QCOMPARE(tags, QStringList({"FISKALN2", "FISKALN3", "FISKALNI"}));
            QCOMPARE(t->check(), std::string());
            t.reset();
            if (missing || calls < n)
                QCOMPARE(pythonRows(tables(folder) + "FISKALNI.DBF"), rowsOf(1, 50, 300));
            if (calls < n)
                break;
        }
        qInfo("%ld points failed in turn, %d left tags missing", n - 1, tagsLeftMissing);
        QVERIFY(tagsLeftMissing > 0);
    }

    // Records whose first byte is neither blank nor "*": named at start (file and record
    // numbers), left as they were, passed over by the load, whose invoices get rows of their
    // own; the other rows are loaded over as usual.
    void damagedRecords() {
        const QString folder = newFolder();
        run(folder, {journal(1, 50, 100)});
        const QString file = tables(folder) + "FISKALNI.DBF";
        QByteArray bytes = bytesOf(file);
        const int hdrLen = uchar(bytes[8]) | uchar(bytes[9]) << 8;
        const int recLen = uchar(bytes[10]) | uchar(bytes[11]) << 8;
        auto record = [&](const QByteArray &b, int r) {
            return b.mid(hdrLen + (r - 1) * recLen, recLen);
        };
        bytes[hdrLen + 4 * recLen] = 'X';       // record 5
        bytes[hdrLen + 19 * recLen] = '\xFF';   // record 20
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        run(folder);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(file) && messages[0].contains(": 5, 20."),
                 qPrintable(messages[0]));
        QCOMPARE(bytesOf(file), bytes);   // the report changed nothing
        messages.clear();
        run(folder, {journal(1, 50, 400)});
        QCOMPARE(messages.size(), 1);   // named again at this start, nothing else
        const QByteArray after = bytesOf(file);
        QCOMPARE(record(after, 5), record(bytes, 5));
        QCOMPARE(record(after, 20), record(bytes, 20));
        QStringList want = rowsOf(1, 50, 400);
        want[4] = want[19] = "<damaged>";
        want << rowsOf(5, 1, 400) << rowsOf(20, 1, 400);
        QCOMPARE(pythonRows(file), want);
        QCOMPARE(store::checkTableFile((tables(folder) + "FISKALNI").toStdString()), std::string());
    }
};

QTEST_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
