// Damaged data files in the data folder, met by the real start-up (init procedure, MAIN, the
// shown window, the exit procedure) with the real error handler installed: each damaged file
// is opened (an index rebuilt, a table cut short mended to its whole rows and said once) or
// reported with its name, the program starts and ends with exit code 0, and python3-dbf
// afterwards reads every table that was sound.
#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "base/files.h"
#include "base/msgbox.h"
#include "platform/apppath.h"
#include "store/table.h"
#include "store/workarea.h"

using namespace veldra;

namespace {
// A damage: the file it hits, and what is done to it.
enum class Hurt { Empty, Garbage, Truncate, CountTooHigh, ForeignTag, Folder };

QString pythonRows(const QString &dbfFile) {
    QProcess p;
    p.start("/usr/bin/python3", {"-c",
                                 "import dbf,sys\nt=dbf.Table(sys.argv[1]);t.open(dbf.READ_ONLY)\n"
                                 "print(len(t), sum(1 for r in t if r[0].strip()))",
                                 dbfFile});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// FISKALNI's rows and its distinct invoice numbers, as python3-dbf reads them.
QString pythonInvoices(const QString &dbfFile) {
    QProcess p;
    p.start("/usr/bin/python3",
            {"-c",
             "import dbf,sys\nt=dbf.Table(sys.argv[1],codepage='utf8');t.open(dbf.READ_ONLY)\n"
             "print(len(t), len(set(r.inv_number for r in t)))",
             dbfFile});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

// A journal of `count` invoices of one shop.
QByteArray journalOf(int count) {
    QByteArray x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ArrayOfInvoice>\n";
    for (int i = 1; i <= count; ++i)
        x += QString("<Invoice><InvoiceNumber>K7M2Q9XA-K7M2Q9XA-%1</InvoiceNumber>"
                     "<TIN>101234567</TIN><RequestedBy>K7M2Q9XA</RequestedBy>"
                     "<SDCTime_ServerTimeZone>%2.06.2024. 09:15:00</SDCTime_ServerTimeZone>"
                     "<TotalAmount>%3.00</TotalAmount><TransactionType>Sale</TransactionType>"
                     "<InvoiceType>Normal</InvoiceType><TaxItems><TaxItem><Amount>%4</Amount>"
                     "<Rate>20</Rate></TaxItem></TaxItems></Invoice>\n")
                 .arg(i)
                 .arg(1 + i % 28)
                 .arg(60 * i)
                 .arg(10 * i)
                 .toUtf8();
    return x + "</ArrayOfInvoice>\n";
}
}   // namespace

class TestDamaged : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString app, data, sound;

    // A start of the program; with a journal, the user loads it and closes the window.
    int start(QStringList &messages, const QString &journal = {}) {
        setMessageBoxAnswerer([&](const MessageBoxRequest &r) {
            messages << QString::fromStdString(r.text);
            return MB_OK;
        });
        setMainWindowShownHook([journal](MainWindow *w) {
            QTimer::singleShot(0, w, [w, journal] {
                if (!journal.isEmpty())
                    loadJournalFile(journal.toStdString(), w->fields(), w->data);
                w->close();
            });
        });
        const int rc = MAIN();
        setMainWindowShownHook({});
        store::dbCloseAll();   // as the exit procedure does, which runs once per process
        return rc;
    }

private slots:
    void initTestCase() {
        app = dir.path() + "/";
        platform::setProgramFolderOverride(app.toStdString());
        data = app + "VELDBAZE/";
        sound = dir.path() + "/sound/";
        QStringList messages;
        QCOMPARE(start(messages), 0);
        QCOMPARE(messages, QStringList());
        // A few stored rows in each table.
        for (const char *name : {"ZAPAMTI", "FISKALNI"}) {
            auto t = store::Table::open((data + name).toStdString(), false);
            QVERIFY(t);
            for (int i = 0; i < 40; ++i) {
                QVERIFY(t->append());
                QVERIFY(t->put(1, Value("R" + std::to_string(i))));
            }
            QVERIFY(t->commit());
        }
        QDir().mkpath(sound);
        for (const QString &f : QDir(data).entryList(QDir::Files))
            QVERIFY(QFile::copy(data + f, sound + f));
    }

    // An earlier version's FISKALNI with a text UKUPNO: the converting copy carries what fits,
    // one message gives the count of what did not, and the program starts.
    void migrationWithValuesThatDoNotFit() {
        QDir(data).removeRecursively();
        QDir().mkpath(data);
        const std::string fisk = (data + "FISKALNI").toStdString();
        QVERIFY(store::Table::create(
            fisk, {{"PIB", 'C', 13, 0}, {"INV_NUMBER", 'C', 30, 0}, {"UKUPNO", 'C', 20, 0}}));
        {
            auto t = store::Table::open(fisk, true);
            for (const char *v : {"12.50", "12345678901234567890", "-3"}) {
                QVERIFY(t->append());
                QVERIFY(t->put("PIB", Value("101")) && t->put("UKUPNO", Value(v)));
            }
        }
        QStringList messages;
        QCOMPARE(start(messages), 0);
        QCOMPARE(
            messages,
            QStringList{"Tabela FISKALNI, polje UKUPNO: 1 vrednosti nisu prenete u novu strukturu "
                        "(ne staju u polje), ta polja su prazna."});
        auto t = store::Table::open(fisk, false);
        QVERIFY(t);
        QCOMPARE(t->fieldCount(), 15);
        QCOMPARE(t->lastRec(), 3L);
        const char *kept[] = {"         12.50", "              ", "         -3.00"};
        for (long r = 1; r <= 3; ++r) {
            t->goTo(r);
            QCOMPARE(t->rawField(t->fieldPos("UKUPNO")), std::string(kept[r - 1]));
        }
        QCOMPARE(t->check(), std::string());
    }

    // FISKALNI cut short by a power cut during a load (the header on disk, the last rows
    // not): the next start opens it with one box saying what was left out and how to bring
    // it back, and writes it to the error log; loading the journal again stores every invoice
    // once; the start after that says nothing.
    void cutInvoiceTable_data() {
        QTest::addColumn<int>("cut");
        QTest::addColumn<int>("left");
        QTest::addColumn<bool>("cutRow");
        QTest::newRow("cut by 3 bytes") << 3 << 1 << true;
        QTest::newRow("cut by 301 bytes") << 301 << 2 << true;
        QTest::newRow("cut by 1,201 bytes, at a row's end") << 1201 << 6 << false;
    }
    void cutInvoiceTable() {
        QFETCH(int, cut);
        QFETCH(int, left);
        QFETCH(bool, cutRow);
        const int invoices = 300;
        QDir(data).removeRecursively();
        QFile::remove(app + "_ERROR.TXT");
        const QString journal = dir.path() + "/cut.xml";
        {
            QFile f(journal);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(journalOf(invoices));
        }
        QStringList messages;
        QCOMPARE(start(messages, journal), 0);
        QCOMPARE(messages, QStringList());
        const QString table = data + "FISKALNI.DBF";
        QCOMPARE(pythonInvoices(table), QString("%1 %1").arg(invoices));
        QVERIFY(QFile::resize(table, QFileInfo(table).size() - cut));

        QCOMPARE(start(messages), 0);
        const int kept = invoices - left;
        const QString said =
            "BAZA FISKALNIH JE POPRAVLJENA !\r\nTabela " + table +
            " nije bila cela (upis je prekinut, npr. nestankom struje): zaglavlje navodi 300 "
            "slogova, a fajl sadrži samo " +
            QString::number(kept) + (kept % 10 >= 2 && kept % 10 <= 4 ? " sloga" : " slogova") +
            (cutRow ? " i odsečen deo sledećeg" : "") +
            ".\r\nTabela je otvorena sa slogovima koje fajl sadrži; izostavljeni su poslednji "
            "nesačuvani slogovi (izostavljenih: " +
            QString::number(left) +
            ").\r\nDa biste ih vratili, ponovo učitajte poslednji XML fajl.";
        QCOMPARE(messages, QStringList{said});
        QCOMPARE(pythonInvoices(table), QString("%1 %1").arg(kept));
        QFile log(app + "_ERROR.TXT");
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        log.close();
        QCOMPARE(logged.count("Warning DBFCDX/32"), 1);
        QVERIFY2(logged.contains("zaglavlje tabele je navodilo 300 slogova, a fajl je sadržao " +
                                 QString::number(kept)) &&
                     logged.contains(table),
                 qPrintable(logged));

        messages.clear();
        QCOMPARE(start(messages, journal), 0);
        QCOMPARE(messages, QStringList());
        QCOMPARE(pythonInvoices(table), QString("%1 %1").arg(invoices));
        QCOMPARE(store::checkTableFile(table.toStdString()), std::string());

        QCOMPARE(start(messages), 0);
        QCOMPARE(messages, QStringList());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(log.readAll()).count("Warning"), 1);
    }

    void corpus_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("hurt");
        QTest::addColumn<bool>("reported");   // a message names the file
        QTest::newRow("index empty") << "FISKALNI.cdx" << int(Hurt::Empty) << false;
        QTest::newRow("index header garbage") << "FISKALNI.cdx" << int(Hurt::Garbage) << false;
        QTest::newRow("index page cut") << "FISKALNI.cdx" << int(Hurt::Truncate) << false;
        QTest::newRow("index tag of another expression")
            << "FISKALNI.cdx" << int(Hurt::ForeignTag) << false;
        QTest::newRow("index an empty folder") << "FISKALNI.cdx" << int(Hurt::Folder) << false;
        QTest::newRow("invoices empty") << "FISKALNI.DBF" << int(Hurt::Empty) << true;
        QTest::newRow("invoices header garbage") << "FISKALNI.DBF" << int(Hurt::Garbage) << true;
        QTest::newRow("invoices cut") << "FISKALNI.DBF" << int(Hurt::Truncate) << true;
        QTest::newRow("invoices count too high")
            << "FISKALNI.DBF" << int(Hurt::CountTooHigh) << true;
        QTest::newRow("invoices a folder") << "FISKALNI.DBF" << int(Hurt::Folder) << true;
        QTest::newRow("names empty") << "ZAPAMTI.DBF" << int(Hurt::Empty) << true;
        QTest::newRow("names header garbage") << "ZAPAMTI.DBF" << int(Hurt::Garbage) << true;
        QTest::newRow("names count too high") << "ZAPAMTI.DBF" << int(Hurt::CountTooHigh) << true;
    }
    void corpus() {
        QFETCH(QString, file);
        QFETCH(int, hurt);
        QFETCH(bool, reported);
        QDir(data).removeRecursively();
        QDir().mkpath(data);
        for (const QString &f : QDir(sound).entryList(QDir::Files))
            QVERIFY(QFile::copy(sound + f, data + f));
        const QString target = data + file;
        switch (Hurt(hurt)) {
        case Hurt::Empty:
            QVERIFY(QFile::resize(target, 0));
            break;
        case Hurt::Garbage: {
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.write(QByteArray(24, '\xA7'));
            break;
        }
        case Hurt::Truncate:
            QVERIFY(QFile::resize(target, QFileInfo(target).size() - 300));
            break;
        case Hurt::CountTooHigh: {
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(4);
            f.write("\x10\x27\x00\x00", 4);   // 10000 rows
            break;
        }
        case Hurt::ForeignTag: {
            // An index of this table's name whose first tag has another key.
            const std::string other = (dir.path() + "/other").toStdString();
            QVERIFY(store::Table::create(other, {{"PIB", 'C', 13, 0}, {"BE", 'C', 8, 0}}));
            auto t = store::Table::open(other, true);
            QVERIFY(t->createTag("FISKALNI", "BE+PIB"));
            t.reset();
            QVERIFY(QFile::remove(target));
            QVERIFY(QFile::copy(QString::fromStdString(other + ".cdx"), target));
            break;
        }
        case Hurt::Folder:
            QVERIFY(QFile::remove(target));
            QVERIFY(QDir().mkpath(target));
            break;
        }
        QStringList messages;
        QCOMPARE(start(messages), 0);
        if (reported) {
            QVERIFY2(messages.size() >= 1 && messages.join("\n").contains(target),
                     qPrintable(messages.join("\n")));
        } else {
            QCOMPARE(messages, QStringList());
        }
        // Every table that was sound reads back whole, by another reader.
        for (const char *name : {"ZAPAMTI.DBF", "FISKALNI.DBF"}) {
            if (file == name)
                continue;
            QCOMPARE(pythonRows(data + name), QString("40 40"));
            QCOMPARE(store::checkTableFile((data + name).toStdString()), std::string());
        }
    }
};

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QT_START(argc, argv);
    TestDamaged t;
    const int rc = QTest::qExec(&t, argc, argv);
    QT_END();
    return rc;
}

#include "tst_damaged.moc"
