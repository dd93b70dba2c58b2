// A journal load whose table writes fail at some point (the n-th write, sync or resize of any
// table file, the index's included): the load goes on without writing, shows at most one box,
// which names the file and the cause and counts exactly the invoices missing on disk; the
// index on disk holds the table's keys or is marked for a rebuild; the next load, once the
// cause is gone, stores every invoice once (the table is opened again).
#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <set>

#include "app/mainwindow.h"
#include "app/tables.h"
#include "base/msgbox.h"
#include "platform/apppath.h"
#include "platform/filelock.h"
#include "store/table.h"
#include "store/workarea.h"

using namespace veldra;
using platform::IoKind;

namespace {
const int kInvoices = 9000;

std::string invoiceNumber(int i) { return "AB12CD34-AB12CD34-" + std::to_string(i); }

QByteArray journal() {
    QByteArray x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ArrayOfInvoice>\n";
    for (int i = 1; i <= kInvoices; ++i)
        x += QString("<Invoice><InvoiceNumber>%1</InvoiceNumber><TIN>101234567</TIN>"
                     "<RequestedBy>AB12CD34</RequestedBy>"
                     "<SDCTime_ServerTimeZone>%2.05.2024. 10:%3:00</SDCTime_ServerTimeZone>"
                     "<TotalAmount>%4.00</TotalAmount><TransactionType>Sale</TransactionType>"
                     "<InvoiceType>Normal</InvoiceType><TaxItems><TaxItem><Amount>%5</Amount>"
                     "<Rate>20</Rate></TaxItem></TaxItems></Invoice>\n")
                 .arg(QString::fromStdString(invoiceNumber(i)))
                 .arg(1 + i % 28)
                 .arg(i % 60, 2, 10, QChar('0'))
                 .arg(120 + i)
                 .arg(QString::number((120 + i) / 6.0, 'f', 4))
                 .toUtf8();
    return x + "</ArrayOfInvoice>\n";
}

// Invoice numbers in FISKALNI as they stand on disk, each with how often it is there.
std::map<std::string, int> onDisk(const std::string &data) {
    std::map<std::string, int> n;
    auto t = store::Table::open(data + "VELDBAZE/FISKALNI", false, true);
    if (!t)
        return n;
    for (long r = 1; r <= t->lastRec(); ++r) {
        t->goTo(r);
        std::string num = t->get("INV_NUMBER").text();
        num.erase(num.find_last_not_of(' ') + 1);
        ++n[num];
    }
    return n;
}
}   // namespace

class TestStoreFail : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString journalPath;
    QStringList boxes;

    // Opens the tables, then arms the fault (kind, n) for the load alone; answers the calls of
    // that kind the load made.
    long load(const std::string &data, IoKind kind = IoKind::Write, int n = 0) {
        QDir().mkpath(QString::fromStdString(data));
        OTVORI_BAZE(data);
        MainWindow w(qApp);
        platform::failNthIo(kind, n);
        loadJournalFile(journalPath.toStdString(), w.fields(), w.data);
        const long calls = platform::ioCalls(kind);
        platform::failNthIo(kind, 0);
        store::dbCloseAll();
        return calls;
    }

private slots:
    void initTestCase() {
        platform::setProgramFolderOverride(dir.path().toStdString() + "/");
        QVERIFY(QDir().mkpath(dir.path() + "/TMP"));
        journalPath = dir.path() + "/žurnal.xml";
        QFile f(journalPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(journal());
        setMessageBoxAnswerer([this](const MessageBoxRequest &r) {
            boxes << QString::fromStdString(r.text);
            return MB_OK;
        });
    }

    void oneBoxExactCount_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("n");
        for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18})
            QTest::addRow("write %d", n) << int(IoKind::Write) << n;
        for (int n : {1, 2})
            QTest::addRow("sync %d", n) << int(IoKind::Sync) << n;
    }

    void oneBoxExactCount() {
        QFETCH(int, kind);
        QFETCH(int, n);
        const std::string data =
            (dir.path() + "/" + QString(QTest::currentDataTag()).replace(' ', '-')).toStdString() +
            "/";
        boxes.clear();
        const long calls = load(data, IoKind(kind), n);
        QVERIFY2(calls >= n, qPrintable("the fault was never reached: " + boxes.join("\n")));
        // The files as the failed load left them, before any open repairs them: the index
        // holds the table's keys, or it is marked so that every process rebuilds it.
        const std::string asTheyLie = store::checkTableFile(data + "VELDBAZE/FISKALNI");
        QVERIFY2(asTheyLie.empty() ||
                     asTheyLie.find(store::kIndexMarkedForRebuild) != std::string::npos,
                 asTheyLie.c_str());
        auto rows = onDisk(data);
        int missing = 0;
        for (int i = 1; i <= kInvoices; ++i)
            missing += rows.count(invoiceNumber(i)) ? 0 : 1;
        for (auto &[num, times] : rows)
            QVERIFY2(times == 1, num.c_str());
        QVERIFY2(boxes.size() <= 1, qPrintable(boxes.join("\n")));
        if (missing > 0)
            QCOMPARE(boxes.size(), 1);
        if (!boxes.isEmpty()) {
            const QString &box = boxes.first();
            QVERIFY2(box.contains(QString("(neupisanih: %1)").arg(missing)), qPrintable(box));
            QVERIFY2(box.contains("FISKALNI") && box.contains("greška ulaza/izlaza na disku"),
                     qPrintable(box));
        }
        // Once the cause is gone, the next load stores every invoice, once.
        boxes.clear();
        load(data);
        QCOMPARE(boxes, QStringList());
        rows = onDisk(data);
        QCOMPARE(int(rows.size()), kInvoices);
        for (auto &[num, times] : rows)
            QVERIFY2(times == 1, num.c_str());
        QCOMPARE(store::checkTableFile(data + "VELDBAZE/FISKALNI"), std::string());
    }

    // A data folder on a file system that refuses locks: each table is named, with the
    // reason in Serbian; the program goes on and the rows stored before stay as they were.
    void noLocks() {
        const std::string data = (dir.path() + "/bez-zakljucavanja").toStdString() + "/";
        boxes.clear();
        load(data);
        QCOMPARE(boxes, QStringList());
        platform::failNthIo(IoKind::Lock, -1);
        OTVORI_BAZE(data);
        platform::failNthIo(IoKind::Lock, 0);
        store::dbCloseAll();
        QCOMPARE(boxes.size(), 2);
        QVERIFY2(boxes[0].contains("ZAPAMTI.DBF") &&
                     boxes[0].contains("sistem fajlova ne podržava zaključavanje"),
                 qPrintable(boxes[0]));
        QVERIFY2(boxes[1].contains("FISKALNI.DBF") &&
                     boxes[1].contains("sistem fajlova ne podržava zaključavanje"),
                 qPrintable(boxes[1]));
        QCOMPARE(int(onDisk(data).size()), kInvoices);
    }

    // A table that failed during one load is opened again by the next load of the same
    // running program, so that load is exact too.
    void nextLoadInTheSameRun() {
        const std::string data = (dir.path() + "/same-run").toStdString() + "/";
        boxes.clear();
        QDir().mkpath(QString::fromStdString(data));
        OTVORI_BAZE(data);
        {
            MainWindow w(qApp);
            platform::failNthIo(IoKind::Write, 6);
            loadJournalFile(journalPath.toStdString(), w.fields(), w.data);
            platform::failNthIo(IoKind::Write, 0);
            QCOMPARE(boxes.size(), 1);
            boxes.clear();
            loadJournalFile(journalPath.toStdString(), w.fields(), w.data);
            QCOMPARE(boxes, QStringList());
        }
        store::dbCloseAll();
        QCOMPARE(int(onDisk(data).size()), kInvoices);
    }
};

QTEST_MAIN(TestStoreFail)
#include "tst_storefail.moc"
