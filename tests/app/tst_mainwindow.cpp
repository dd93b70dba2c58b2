// ctest-label: locale
// The main window driven as a user would: loading journals, the header fields, the summary
// table, the stored invoices, the rename dialogs and bad files.
#include <QtTest>

#include <QApplication>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>

#include <map>
#include <set>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/mainwindow.h"
#include "app/reports.h"
#include "app/startup.h"
#include "app/summary.h"
#include "app/tables.h"
#include "base/dates.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "core/error.h"
#include "desktop/filedialog.h"
#include "store/table.h"
#include "store/workarea.h"

static void initIcons() { Q_INIT_RESOURCE(rcc_veldra); }

using namespace veldra;

namespace {

const QString kFixture = QStringLiteral(VELDRA_TEST_DATA "/žurnal_prodavnica.xml");
const QString kMixed = QStringLiteral(VELDRA_TEST_DATA "/mešoviti_pdv.xml");

// Answers the next modal dialog: puts `text` into its first line edit and presses Ok, or
// presses Cancel.
void answerDialog(const QString &text, bool ok, QString *seenLabel = nullptr,
                  QString *seenValue = nullptr) {
    QTimer::singleShot(0, [=] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w)
            return answerDialog(text, ok, seenLabel, seenValue);
        auto *edit = w->findChild<QLineEdit *>();
        if (edit && seenValue)
            *seenValue = edit->text();
        if (seenLabel) {
            QStringList labels;
            for (QLabel *l : w->findChildren<QLabel *>())
                labels << l->text();
            *seenLabel = w->windowTitle() + "|" + labels.join("|");
        }
        if (edit && ok)
            edit->setText(text);
        for (QPushButton *b : w->findChildren<QPushButton *>())
            if (b->text().remove('&') == (ok ? "Ok" : "Cancel")) {
                b->click();
                return;
            }
        if (auto *d = qobject_cast<QDialog *>(w))
            ok ? d->accept() : d->reject();
    });
}

// Calls `onPaint` for every paint event of the watched window or its children.
class PaintWatch : public QObject {
public:
    QWidget *window = nullptr;
    std::function<void()> onPaint;
    bool eventFilter(QObject *o, QEvent *e) override {
        auto *widget = qobject_cast<QWidget *>(o);
        if (e->type() == QEvent::Paint && widget && widget->window() == window)
            onPaint();
        return false;
    }
};

QStringList rowTexts(QTableWidget *t, int row) {
    QStringList r;
    for (int c = 0; c < t->columnCount(); ++c)
        r << (t->item(row, c) ? t->item(row, c)->text() : QString("<none>"));
    return r;
}

}   // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void gridPlacesAndTexts();
    void beforeAnyLoad();
    void loadsFixture();
    void loadButtonAsksForTheFile();
    void loadingTwiceKeepsOneRowPerInvoice();
    void storedRowsReadBackIndependently();
    void mixedRatesToTheCent();
    void refusedAmountsAreNamed();
    void columnsShowEveryDigit();
    void cutKeysAndTooWideSums();
    void sumsAtTheFieldsEdge_data();
    void sumsAtTheFieldsEdge();
    void remembersNames();
    void renamesSecureElementsAndTotalRow();
    void renamesAreRememberedByCode_data();
    void renamesAreRememberedByCode();
    void renameKeepsOtherDevicesApart_data();
    void renameKeepsOtherDevicesApart();
    void namesTheCompany();
    void cancelStopsTheLoops_data();
    void cancelStopsTheLoops();
    void nestedJournalAnswers_data();
    void nestedJournalAnswers();
    void withoutTablesStillShowsSums();
    void badFiles_data();
    void badFiles();
    void notARegularFile_data();
    void notARegularFile();
    void unreadableFile_data();
    void unreadableFile();
    void readErrorInTheMiddle_data();
    void readErrorInTheMiddle();
    void tabOrderAndFocus();
    void screenshot();

private:
    void load(const QString &path) { loadJournalFile(path.toStdString(), w->fields(), w->data); }
    // FISKALNI read back by python3-dbf: the field names, then one line per row, texts
    // trimmed and numbers with two decimals, joined by "|". Empty when python3-dbf is missing.
    QStringList fiskalniLines() {
        const QString script = QStringLiteral(
            "import dbf, sys\n"
            "t = dbf.Table(sys.argv[1])\n"
            "t.open(dbf.READ_ONLY)\n"
            "print(','.join(t.field_names))\n"
            "for r in t:\n"
            "    out = []\n"
            "    for v in r:\n"
            "        if isinstance(v, str): out.append(v.strip())\n"
            "        elif isinstance(v, float) or isinstance(v, int): out.append('%.2f' % v)\n"
            "        else: out.append(str(v))\n"
            "    print('|'.join(out))\n");
        QProcess p;
        p.start("/usr/bin/python3", {"-c", script, dir->filePath("VELDBAZE/FISKALNI.DBF")});
        p.waitForFinished(30000);
        if (QString::fromUtf8(p.readAllStandardError()).contains("No module named"))
            return {};
        return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    QString writeJournal(const QString &name, const QString &xml) {
        const QString p = dir->filePath(name);
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(xml.toUtf8());
        return p;
    }
    long fiskalniCount() {
        store::Table *t = store::dbTable(std::string_view("FISKALNI"));
        return t ? t->lastRec() : -1;
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MainWindow> w;
    QStringList messages;
};

void TestMainWindow::initTestCase() {
    initIcons();
    useProgramSettings();
    setMessageBoxAnswerer([this](const MessageBoxRequest &r) {
        messages << QString::fromStdString(r.text);
        return MB_OK;
    });
}

void TestMainWindow::init() {
    dir = std::make_unique<QTemporaryDir>();
    OTVORI_BAZE(dir->path().toStdString());
    QCOMPARE(store::dbAreaOf("ZAPAMTI") != 0, true);
    QCOMPARE(store::dbAreaOf("FISKALNI") != 0, true);
    w = std::make_unique<MainWindow>(qApp);
    messages.clear();
}

void TestMainWindow::cleanup() {
    w.reset();
    store::dbCloseAll();
    dir.reset();
}

void TestMainWindow::gridPlacesAndTexts() {
    auto *grid = qobject_cast<QGridLayout *>(w->centralWidget()->layout());
    QVERIFY(grid);
    struct Place {
        const char *name;
        int row, col, rowSpan, colSpan;
        QString text;
    };
    const Place places[] = {
        {"pibLabel", 0, 0, 1, 1, "PIB"},
        {"pibField", 0, 1, 1, 1, ""},
        {"firmButton", 0, 2, 1, 1, "Naziv firme"},
        {"odLabel", 1, 0, 1, 1, "Od"},
        {"odField", 1, 1, 1, 1, "01.01.2000 00:00:00"},
        {"doLabel", 2, 0, 1, 1, "Do"},
        {"doField", 2, 1, 1, 1, "01.01.2000 00:00:00"},
        {"ukupnoLabel", 3, 0, 1, 1, "Ukupno"},
        {"ukupnoField", 3, 1, 1, 1, ""},
        {"summaryTable", 10, 0, 1, 3, ""},
        {"manualButton", 30, 0, 1, 1, "Uputstvo"},
        {"loadButton", 30, 1, 1, 2, "Učitaj XML fajl"},
        {"updateButton", 31, 0, 1, 1, "Verzija i UPDATE"},
        {"tableButton", 31, 1, 1, 2, "Tabelu..."},
        {"configButton", 32, 0, 1, 1, "Konfigurisanje izgleda"},
        {"detailButton", 32, 1, 1, 2, "Detaljno..."},
        {"saldoButton", 33, 1, 1, 2, "Saldo po datumu..."},
    };
    for (const Place &p : places) {
        QWidget *widget = w->findChild<QWidget *>(p.name);
        QVERIFY2(widget, p.name);
        int r, c, rs, cs;
        grid->getItemPosition(grid->indexOf(widget), &r, &c, &rs, &cs);
        QCOMPARE(QList<int>({r, c, rs, cs}), QList<int>({p.row, p.col, p.rowSpan, p.colSpan}));
        QString text;
        if (auto *l = qobject_cast<QLabel *>(widget))
            text = l->text();
        if (auto *b = qobject_cast<QPushButton *>(widget)) {
            text = b->text();
            QVERIFY2(!b->icon().isNull(), p.name);
        }
        if (auto *e = qobject_cast<QLineEdit *>(widget)) {
            text = e->text();
            QVERIFY(e->isReadOnly());
        }
        if (auto *d = qobject_cast<QDateTimeEdit *>(widget)) {
            text = d->text();
            QVERIFY(d->isReadOnly());
        }
        QCOMPARE(text, p.text);
    }
    QCOMPARE(w->windowTitle(), QString("Veldra   (ver 2022.06.08)"));
    QCOMPARE(w->size(), QSize(600, 500));
    QCOMPARE(w->font().pointSize(), 12);
    QVERIFY(!w->windowIcon().isNull());
    QCOMPARE(w->totalField->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    for (QMenu *m : {w->tableMenu, w->detailMenu, w->saldoMenu}) {
        QCOMPARE(m->actions().size(), 2);
        QCOMPARE(m->actions()[0]->text(), QString("Exportuj u Excel/OpenOffice"));
        QCOMPARE(m->actions()[1]->text(), QString("Napravi PDF"));
        QVERIFY(!m->actions()[0]->icon().isNull() && !m->actions()[1]->icon().isNull());
    }
    QCOMPARE(w->tableButton->menu(), w->tableMenu);

    QTableWidget *t = w->table;
    QCOMPARE(t->columnCount(), 10);
    QCOMPARE(t->rowCount(), 0);
    QCOMPARE(t->horizontalHeaderItem(3)->text(), QString("Osnovica\nopšte\nstope"));
    QCOMPARE(t->horizontalHeaderItem(9)->text(), QString("Oslobođeno\nPDV-a"));
    QCOMPARE(t->columnWidth(0), int(10 * w->columnFactor));
    QCOMPARE(t->columnWidth(2), int(12 * w->columnFactor));
    QVERIFY(!t->verticalHeader()->isVisible());
    QVERIFY(t->horizontalHeader()->stretchLastSection());
    QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
    // Three header lines make the header at least three text lines high.
    QVERIFY(t->horizontalHeader()->sizeHint().height() >= 3 * QFontMetrics(t->font()).height());
}

void TestMainWindow::beforeAnyLoad() {
    w->firmButton->click();
    QCOMPARE(messages, QStringList{"Prvo učitajte XML fajl!"});
    // Double-clicking an empty table does nothing.
    DBL_KLIK(0, 0, w->fields(), w.get(), w->mainFont, w->data);
    QCOMPARE(messages.size(), 1);
    // The report actions refuse in the same words.
    messages.clear();
    for (QMenu *m : {w->tableMenu, w->detailMenu, w->saldoMenu})
        for (QAction *a : m->actions())
            a->trigger();
    QCOMPARE(messages, QStringList(6, "Prvo učitajte XML fajl!"));
}

void TestMainWindow::loadsFixture() {
    load(kFixture);
    QCOMPARE(messages, QStringList());
    QCOMPARE(w->tinField->text(), QString("101234567"));   // no company name remembered
    QCOMPARE(w->odField->text(), QString("31.05.2023 20:00:34"));
    QCOMPARE(w->doField->text(), QString("14.03.2024 10:00:00"));
    QCOMPARE(w->totalField->text(), QString("3,100.00"));
    QCOMPARE(w->data.invoices.size(), std::size_t(6));

    QTableWidget *t = w->table;
    QCOMPARE(t->rowCount(), 6);
    QCOMPARE(rowTexts(t, 0), (QStringList{"AB12CD34", "Prodaja Promet", "1.200,00", "1.000,00",
                                          "200,00", "1.200,00", "", "", "", ""}));
    QCOMPARE(rowTexts(t, 2), (QStringList{"AB12CD34", "Refundacija Promet", "-1.200,00",
                                          "-1.000,00", "-200,00", "-1.200,00", "", "", "", ""}));
    QCOMPARE(rowTexts(t, 3), (QStringList{"XY98ZW76", "Prodaja Promet", "1.100,00", "", "", "",
                                          "1.000,00", "100,00", "1.100,00", ""}));
    // Rate 0 beside rate 20: only the item labelled A is exempt.
    QCOMPARE(rowTexts(t, 4), (QStringList{"XY98ZW76", "Prodaja Predračun", "1.200,00", "", "200,00",
                                          "200,00", "", "", "", "1.000,00"}));
    QCOMPARE(rowTexts(t, 5), (QStringList{"", "Ukupno", "2.800,00", "416,67", "283,33", "700,00",
                                          "1.000,00", "100,00", "1.100,00", "1.000,00"}));
    QCOMPARE(t->item(0, 2)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    QVERIFY(!(t->item(0, 2)->flags() & Qt::ItemIsEditable));

    QCOMPARE(w->data.shown.size(), std::size_t(6));
    const List &total = w->data.shown.back();
    QCOMPARE(total[0].text(), std::string());
    QCOMPARE(total[1].text(), std::string("Ukupno"));
    QVERIFY(qAbs(total[2].num() - 2800) < 1e-9);
    QVERIFY(qAbs(w->data.shown[3][6].num() - 1000) < 1e-9);
    QCOMPARE(fiskalniCount(), 5L);
}

void TestMainWindow::loadButtonAsksForTheFile() {
    platform::FileDialogRequest asked;
    std::vector<std::string> answer{kFixture.toStdString()};
    platform::setFileDialogStandIn([&](const platform::FileDialogRequest &r) {
        asked = r;
        return answer;
    });
    w->loadButton->click();
    QCOMPARE(asked.title.value_or(""), std::string("Izaberite fajl"));
    QCOMPARE(asked.filter, std::string("XML fajlovi\0*.xml\0\0", 19));
    QVERIFY(asked.keepFolder && !asked.multiSelect && !asked.startFolder);
    QCOMPARE(w->table->rowCount(), 6);
    // No file chosen: the loaded journal and the window stay as they were.
    answer.clear();
    w->loadButton->click();
    platform::setFileDialogStandIn({});
    QCOMPARE(w->table->rowCount(), 6);
    QCOMPARE(w->totalField->text(), QString("3,100.00"));
    QCOMPARE(w->data.invoices.size(), std::size_t(6));
    QCOMPARE(messages, QStringList());
}

void TestMainWindow::loadingTwiceKeepsOneRowPerInvoice() {
    load(kFixture);
    QCOMPARE(fiskalniCount(), 5L);
    // The same invoices again, one with another total: still one row each, later values.
    QFile f(kFixture);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QString xml = QString::fromUtf8(f.readAll());
    xml.replace("<TotalAmount>500.00</TotalAmount>", "<TotalAmount>600.00</TotalAmount>");
    load(writeJournal("drugi.xml", xml));
    QCOMPARE(fiskalniCount(), 5L);
    store::Table *t = store::dbTable(std::string_view("FISKALNI"));
    QVERIFY(t->seek("101234567    AB12CD34AB12CD34-AB12CD34-103"));
    QCOMPARE(t->get("UKUPNO").num(), 600.0);
    QCOMPARE(QString::fromStdString(t->get("VREME").text()).trimmed(), QString("10:00:00"));
    QVERIFY(t->seek("101234567    AB12CD34AB12CD34-AB12CD34-102"));
    QCOMPARE(QString::fromStdString(t->get("VREME").text()).trimmed(), QString("8:15:00"));
    QCOMPARE(t->get("UKUPNO").num(), -1200.0);
    QCOMPARE(t->get("OSN_V").num(), -1000.0);
}

void TestMainWindow::storedRowsReadBackIndependently() {
    load(kFixture);
    const QStringList lines = fiskalniLines();
    if (lines.isEmpty())
        QSKIP("python3-dbf is not installed");
    QCOMPARE(lines.value(0).toLower(),
             QString("pib,be,inv_number,datum,vreme,trans_type,inv_type,ukupno,iznos_v,osn_v,"
                     "pdv_v,iznos_n,osn_n,pdv_n,iznos_o"));
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[1], QString("101234567|AB12CD34|AB12CD34-AB12CD34-101|2023-05-31|20:00:34|"
                               "Sale|Normal|1200.00|1200.00|1000.00|200.00|0.00|0.00|0.00|0.00"));
    QCOMPARE(lines[4], QString("101234567|XY98ZW76|XY98ZW76-XY98ZW76-8|2024-03-14|9:30:00|"
                               "Sale|ProForma|1200.00|200.00|0.00|200.00|0.00|0.00|0.00|"
                               "1000.00"));
    // The last row of the load is on disk already, while the program still runs.
    QCOMPARE(lines[5], QString("101234567|AB12CD34|AB12CD34-AB12CD34-103|2024-03-14|10:00:00|"
                               "Sale|Copy|500.00|500.00|416.67|83.33|0.00|0.00|0.00|0.00"));
}

// One invoice per secure element; the expected splits were worked out to the cent with exact
// decimals (half a cent rounds away from zero), and the total row is the rounded exact sum,
// not the sum of the rounded rows (-0,09, not -0,10).
void TestMainWindow::mixedRatesToTheCent() {
    load(kMixed);
    QCOMPARE(messages, QStringList());
    QCOMPARE(w->totalField->text(), QString("9,432.02"));
    const QList<QStringList> want{
        {"HALFCENT", "Prodaja Promet", "1.661,01", "-0,05", "", "-0,05", "1.510,05", "151,01",
         "1.661,06", ""},
        {"HALFCNT2", "Prodaja Promet", "1.661,01", "-0,05", "", "-0,05", "1.510,05", "151,01",
         "1.661,06", ""},
        {"HALFCNT3", "Prodaja Promet", "1.661,01", "-0,05", "", "-0,05", "1.510,05", "151,01",
         "1.661,06", ""},
        {"HALFREF1", "Refundacija Promet", "-1.661,01", "0,05", "", "0,05", "-1.510,05", "-151,01",
         "-1.661,06", ""},
        {"MIXLAB01", "Prodaja Promet", "1.600,00", "1.000,00", "200,00", "1.200,00", "", "", "",
         "400,00"},
        {"MIXNOLAB", "Prodaja Promet", "2.310,00", "1.000,00", "200,00", "1.200,00", "1.000,00",
         "100,00", "1.100,00", "10,00"},
        {"PLAIN001", "Prodaja Promet", "1.200,00", "1.000,00", "200,00", "1.200,00", "", "", "",
         ""},
        {"RATE0AAA", "Prodaja Promet", "500,00", "", "", "", "", "", "", "500,00"},
        {"RATE10AA", "Prodaja Promet", "1.100,00", "", "", "", "1.000,00", "100,00", "1.100,00",
         ""},
        {"REFUND01", "Refundacija Promet", "-600,00", "-500,00", "-100,00", "-600,00", "", "", "",
         ""},
        {"", "Ukupno", "9.432,02", "2.499,91", "500,00", "2.999,91", "5.020,10", "502,01",
         "5.522,11", "910,00"}};
    QCOMPARE(w->table->rowCount(), int(want.size()));
    for (int r = 0; r < int(want.size()); ++r)
        QCOMPARE(rowTexts(w->table, r), want[r]);

    const QStringList lines = fiskalniLines();
    if (lines.isEmpty())
        QSKIP("python3-dbf is not installed");
    // Stored in journal order; fields UKUPNO, IZNOS_V, OSN_V, PDV_V, IZNOS_N, OSN_N, PDV_N,
    // IZNOS_O.
    const QStringList sums{"1200.00|1200.00|1000.00|200.00|0.00|0.00|0.00|0.00",
                           "-600.00|-600.00|-500.00|-100.00|0.00|0.00|0.00|0.00",
                           "1100.00|0.00|0.00|0.00|1100.00|1000.00|100.00|0.00",
                           "500.00|0.00|0.00|0.00|0.00|0.00|0.00|500.00",
                           "1600.00|1200.00|1000.00|200.00|0.00|0.00|0.00|400.00",
                           "2310.00|1200.00|1000.00|200.00|1100.00|1000.00|100.00|10.00",
                           "1661.01|-0.05|-0.05|0.00|1661.06|1510.05|151.01|0.00",
                           "1661.01|-0.05|-0.05|0.00|1661.06|1510.05|151.01|0.00",
                           "1661.01|-0.05|-0.05|0.00|1661.06|1510.05|151.01|0.00",
                           "-1661.01|0.05|0.05|0.00|-1661.06|-1510.05|-151.01|0.00"};
    QCOMPARE(lines.size(), int(sums.size()) + 1);
    for (int i = 0; i < int(sums.size()); ++i)
        QCOMPARE(lines[i + 1].section('|', 7), sums[i]);
}

// An invoice whose amount is no plain number is named once and left out; the rest load.
void TestMainWindow::refusedAmountsAreNamed() {
    QFile f(kMixed);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QString xml = QString::fromUtf8(f.readAll());
    xml.replace("<TotalAmount>500.00</TotalAmount>\n", "<TotalAmount>5e2</TotalAmount>\n");
    xml.replace("<Amount>200.00</Amount>", "<Amount>200,00</Amount>");
    load(writeJournal("los_iznos.xml", xml));
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith("Računi sa iznosom koji nije ispravan broj nisu učitani (4):"),
             qPrintable(messages[0]));
    for (const char *number : {"RATE0AAA-RATE0AAA-4 (B.E. RATE0AAA): \"5e2\"",
                               "PLAIN001-PLAIN001-1 (B.E. PLAIN001): \"200,00\"",
                               "MIXLAB01-MIXLAB01-5", "MIXNOLAB-MIXNOLAB-6"})
        QVERIFY2(messages[0].contains(number), qPrintable(messages[0]));
    QCOMPARE(w->data.invoices.size(), std::size_t(6));
    QCOMPARE(fiskalniCount(), 6L);
    QCOMPARE(w->totalField->text(), QString("3,822.02"));
}

// After a fill no cell and no header line is wider than its column, by the font's metrics;
// a column whose texts are narrow keeps its set width.
void TestMainWindow::columnsShowEveryDigit() {
    const auto invoice = [](const QString &number, const QString &total, const QString &trans,
                            const QString &type) {
        return "<Invoice><InvoiceNumber>" + number +
               "</InvoiceNumber><TIN>101234567</TIN>"
               "<RequestedBy>SE1</RequestedBy><SDCTime_ServerTimeZone>01.06.2023. 08:00:00"
               "</SDCTime_ServerTimeZone><TotalAmount>" +
               total +
               "</TotalAmount>"
               "<TransactionType>" +
               trans + "</TransactionType><InvoiceType>" + type +
               "</InvoiceType><TaxItems><TaxItem><Amount>0</Amount><Rate>0</Rate></TaxItem>"
               "</TaxItems></Invoice>";
    };
    load(writeJournal("siroko.xml",
                      "<ArrayOfInvoice>" + invoice("1", "28581964.25", "Sale", "Normal") +
                          invoice("2", "99999999.99", "Refund", "ProForma") + "</ArrayOfInvoice>"));
    QTableWidget *t = w->table;
    QCOMPARE(rowTexts(t, 1).mid(1, 3),
             (QStringList{"Refundacija Predračun", "-99.999.999,99", ""}));
    const QFontMetrics cells(t->font());
    const int margin = 2 * (t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1);
    for (int c = 0; c < t->columnCount(); ++c) {
        for (int r = 0; r < t->rowCount(); ++r) {
            const QString text = t->item(r, c)->text();
            QVERIFY2(cells.horizontalAdvance(text) + margin <= t->columnWidth(c),
                     qPrintable(QString("column %1 row %2: %3").arg(c).arg(r).arg(text)));
        }
        for (const QString &line : t->horizontalHeaderItem(c)->text().split('\n'))
            QVERIFY2(QFontMetrics(t->horizontalHeader()->font()).horizontalAdvance(line) <=
                         t->columnWidth(c),
                     qPrintable(line));
        QVERIFY(t->columnWidth(c) >= int(10 * w->columnFactor));
    }
    // "B.E." and "SE1" are narrow: the column keeps DUZ times the factor.
    QCOMPARE(t->columnWidth(0),
             std::max(int(10 * w->columnFactor), t->horizontalHeader()->sectionSizeHint(0)));
}

void TestMainWindow::cutKeysAndTooWideSums() {
    const QString tin = "1234567890123456";           // 16 bytes, kept 13
    const QString se = "SE-ABCDEFGHIJ";               // kept 8
    const QString number = QString(34, 'N') + "-1";   // kept 30
    const auto journal = [&](const QString &total, const QString &number2) {
        return "<ArrayOfInvoice><Invoice><InvoiceNumber>" + number + "</InvoiceNumber><TIN>" + tin +
               "</TIN><RequestedBy>" + se +
               "</RequestedBy><SDCTime_ServerTimeZone>01.06.2023. 08:00:00"
               "</SDCTime_ServerTimeZone><TotalAmount>" +
               total +
               "</TotalAmount><TransactionType>Sale</TransactionType><InvoiceType>Normal"
               "</InvoiceType></Invoice>"
               "<Invoice><InvoiceNumber>" +
               number2 +
               "</InvoiceNumber><RequestedBy>SE2"
               "</RequestedBy><SDCTime_ServerTimeZone>01.06.2023. 09:00:00"
               "</SDCTime_ServerTimeZone><TotalAmount>123456789012.00</TotalAmount>"
               "<TransactionType>Sale</TransactionType><InvoiceType>Normal</InvoiceType>"
               "</Invoice></ArrayOfInvoice>";
    };
    load(writeJournal("dugi.xml", journal("10", "PREVELIK-1")));
    QCOMPARE(fiskalniCount(), 1L);
    // The invoice whose sum the table cannot hold is named, not stored as asterisks.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains("PREVELIK-1"), qPrintable(messages[0]));
    load(writeJournal("dugi2.xml", journal("20", "PREVELIK-2")));
    QCOMPARE(fiskalniCount(), 1L);
    store::Table *t = store::dbTable(std::string_view("FISKALNI"));
    QVERIFY(t->seek("1234567890123SE-ABCDE" + std::string(30, 'N')));
    QCOMPARE(t->get("PIB").text(), std::string("1234567890123"));
    QCOMPARE(t->get("BE").text(), std::string("SE-ABCDE"));
    QCOMPARE(t->get("INV_NUMBER").text(), std::string(30, 'N'));
    QCOMPARE(t->get("UKUPNO").num(), 20.0);
    // The window still shows the whole sums.
    QCOMPARE(w->totalField->text(), QString("123,456,789,032.00"));
}

// A sum is stored when the 14-character field holds it after rounding to cents, and named to
// the user otherwise; the border is where the stored text would need one character more.
void TestMainWindow::sumsAtTheFieldsEdge_data() {
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("trans");
    QTest::addColumn<bool>("stored");
    QTest::newRow("largest sale") << "99999999999.99"
                                  << "Sale" << true;
    QTest::newRow("sale rounding to 12 digits") << "99999999999.995"
                                                << "Sale" << false;
    QTest::newRow("sale whose cents round up past 11 digits") << "99999999999.99496"
                                                              << "Sale" << false;
    QTest::newRow("largest refund") << "9999999999.99"
                                    << "Refund" << true;
    QTest::newRow("refund rounding to 11 digits") << "9999999999.995"
                                                  << "Refund" << false;
}

void TestMainWindow::sumsAtTheFieldsEdge() {
    QFETCH(QString, total);
    QFETCH(QString, trans);
    QFETCH(bool, stored);
    std::vector<std::string> errors;
    ErrorHandler before = setErrorHandler([&](ErrorRecord &r) {
        errors.push_back(r.description);
        return ErrorAnswer{};
    });
    load(writeJournal("ivica.xml",
                      "<ArrayOfInvoice><Invoice><InvoiceNumber>IVICA-1</InvoiceNumber>"
                      "<TIN>101234567</TIN><RequestedBy>SE1</RequestedBy>"
                      "<SDCTime_ServerTimeZone>01.06.2023. 08:00:00</SDCTime_ServerTimeZone>"
                      "<TotalAmount>" +
                          total + "</TotalAmount><TransactionType>" + trans +
                          "</TransactionType><InvoiceType>Normal</InvoiceType></Invoice>"
                          "</ArrayOfInvoice>"));
    setErrorHandler(before);
    QCOMPARE(errors, std::vector<std::string>());
    QCOMPARE(fiskalniCount(), stored ? 1L : 0L);
    if (stored) {
        QCOMPARE(messages, QStringList());
        store::Table *t = store::dbTable(std::string_view("FISKALNI"));
        QVERIFY(t->seek("101234567    SE1     IVICA-1"));
        const double want = (trans == "Refund" ? -1 : 1) * total.toDouble();
        QCOMPARE(t->get("UKUPNO").num(), want);
    } else {
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains("IVICA-1"), qPrintable(messages[0]));
    }
}

void TestMainWindow::remembersNames() {
    QVERIFY(STAVI_U_BAZU("BE", "AB12CD34", "Kasa Čačak"));
    QVERIFY(STAVI_U_BAZU("BE", "XY98ZW76", "Kasa Čačak"));
    QVERIFY(STAVI_U_BAZU("PIB", "101234567", "Šljiva d.o.o."));
    load(kFixture);
    QCOMPARE(w->tinField->text(), QString("101234567 Šljiva d.o.o."));
    QStringList names;
    for (int r = 0; r < w->table->rowCount(); ++r)
        names << w->table->item(r, 0)->text() + "/" + w->table->item(r, 1)->text();
    QCOMPARE(names, (QStringList{"Kasa Čačak/Prodaja Promet", "Kasa Čačak/Prodaja Predračun",
                                 "Kasa Čačak/Prodaja Kopija", "Kasa Čačak/Refundacija Promet",
                                 "/Ukupno"}));
    QCOMPARE(w->table->item(0, 2)->text(), QString("2.300,00"));
    // FISKALNI keeps the codes.
    store::Table *t = store::dbTable(std::string_view("FISKALNI"));
    QVERIFY(t->seek("101234567    XY98ZW76"));
    // A name longer than the field comes back cut at a letter.
    QVERIFY(STAVI_U_BAZU("BE", "AB12CD34", "Prodavnica Čačak — glavnaškasa"));
    std::string name = "AB12CD34";
    UZMI_IZ_BAZE("BE", name);
    QCOMPARE(QString::fromStdString(name), QString("Prodavnica Čačak — glavna"));
}

void TestMainWindow::renamesSecureElementsAndTotalRow() {
    // One invoice without a secure element gives a row with an empty name.
    QFile f(kFixture);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QString xml = QString::fromUtf8(f.readAll());
    xml.replace("<RequestedBy>XY98ZW76</RequestedBy>\n    <SDCTime_ServerTimeZone>14.03.2024. "
                "9:30:00",
                "<SDCTime_ServerTimeZone>14.03.2024. 9:30:00");
    load(writeJournal("bez_be.xml", xml));
    QCOMPARE(w->table->item(0, 0)->text(), QString(""));
    QCOMPARE(w->table->item(0, 1)->text(), QString("Prodaja Predračun"));

    // A column other than B.E. opens nothing.
    DBL_KLIK(1, 1, w->fields(), w.get(), w->mainFont, w->data);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // The total row's B.E. cell: empty name, Ok names every row without a secure element.
    QString label, value;
    answerDialog("Bez kase", true, &label, &value);
    const int last = w->table->rowCount() - 1;
    DBL_KLIK(last, 0, w->fields(), w.get(), w->mainFont, w->data);
    QCOMPARE(value, QString(""));
    QVERIFY2(label.startsWith("Bezbednosni element|") && label.contains("B.E."), qPrintable(label));
    QCOMPARE(w->table->item(0, 0)->text(), QString("Bez kase"));
    QCOMPARE(w->table->item(last, 0)->text(), QString(""));
    QCOMPARE(w->data.shown.front()[0].text(), std::string("Bez kase"));
    std::string remembered;
    UZMI_IZ_BAZE("BE", remembered);
    QCOMPARE(remembered, std::string("Bez kase"));

    // Renaming a shown element: every row of it, order kept; Cancel changes nothing.
    answerDialog("Kasa 1", true);
    DBL_KLIK(1, 0, w->fields(), w.get(), w->mainFont, w->data);
    QStringList col0;
    for (int r = 0; r < w->table->rowCount(); ++r)
        col0 << w->table->item(r, 0)->text();
    QCOMPARE(col0, (QStringList{"Bez kase", "Kasa 1", "Kasa 1", "Kasa 1", "XY98ZW76", ""}));
    answerDialog("Nikako", false);
    DBL_KLIK(4, 0, w->fields(), w.get(), w->mainFont, w->data);
    QCOMPARE(w->table->item(4, 0)->text(), QString("XY98ZW76"));
    std::string code = "AB12CD34";
    UZMI_IZ_BAZE("BE", code);
    QCOMPARE(code, std::string("Kasa 1"));
}

void TestMainWindow::renamesAreRememberedByCode_data() {
    // Pairs in ZAPAMTI before the first load ("old=new"); then steps, each a rename through the
    // row shown under a name ("shown>new") or a reload of the journal; then the name each code
    // is shown under at the end, and the names of codes that are not in the journal.
    QTest::addColumn<QStringList>("earlier");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("ab12");            // AB12CD34
    QTest::addColumn<QString>("xy98");            // XY98ZW76
    QTest::addColumn<QStringList>("elsewhere");   // "code=name"
    QTest::newRow("twice in one session, then a reload")
        << QStringList() << QStringList{"AB12CD34>Kasa 1", "Kasa 1>Kasa 2", "reload"} << "Kasa 2"
        << "XY98ZW76" << QStringList();
    QTest::newRow("three times in one session, then a reload")
        << QStringList()
        << QStringList{"AB12CD34>Kasa 1", "Kasa 1>Kasa 2", "Kasa 2>Kasa 3", "reload"} << "Kasa 3"
        << "XY98ZW76" << QStringList();
    QTest::newRow("after a reload, then a reload")
        << QStringList() << QStringList{"AB12CD34>Kasa 1", "reload", "Kasa 1>Kasa 2", "reload"}
        << "Kasa 2"
        << "XY98ZW76" << QStringList();
    QTest::newRow("back to the first name")
        << QStringList() << QStringList{"AB12CD34>Kasa 1", "reload",        "Kasa 1>Kasa 2",
                                        "reload",          "Kasa 2>Kasa 1", "reload"}
        << "Kasa 1"
        << "XY98ZW76" << QStringList();
    QTest::newRow("second name given earlier against the shown name")
        << QStringList{"XY98ZW76=Stara kasa", "Stara kasa=Nova kasa"} << QStringList{"reload"}
        << "AB12CD34"
        << "Nova kasa" << QStringList();
    QTest::newRow("then the first name again")
        << QStringList{"XY98ZW76=Stara kasa", "Stara kasa=Nova kasa"}
        << QStringList{"Nova kasa>Stara kasa", "reload"} << "AB12CD34"
        << "Stara kasa" << QStringList();
    QTest::newRow("two codes under one name")
        << QStringList{"AB12CD34=Kasa Čačak", "XY98ZW76=Kasa Čačak"}
        << QStringList{"Kasa Čačak>Glavna kasa", "reload"} << "Glavna kasa"
        << "Glavna kasa" << QStringList();
    QTest::newRow("name emptied beside the empty code's name")
        << QStringList{"=Bez kase"} << QStringList{"AB12CD34>", "reload"} << ""
        << "XY98ZW76" << QStringList();
    QTest::newRow("named as another element's code")
        << QStringList{"XY98ZW76=Kasa 2"} << QStringList{"AB12CD34>XY98ZW76", "reload"}
        << "XY98ZW76"
        << "Kasa 2" << QStringList();
    // Another element reaches the new name's earlier row: it keeps the name it showed.
    QTest::newRow("another element's earlier first name")
        << QStringList{"XY98ZW76=Kasa 1", "Kasa 1=Kasa X"}
        << QStringList{"AB12CD34>Kasa 1", "reload", "Kasa X>Kasa Y", "reload"} << "Kasa 1"
        << "Kasa Y" << QStringList();
    QTest::newRow("another element's earlier first name, that element not in the journal")
        << QStringList{"P3ZR8WNE=Kasa 1", "Kasa 1=Kasa X"}
        << QStringList{"AB12CD34>Kasa 1", "reload"} << "Kasa 1"
        << "XY98ZW76" << QStringList{"P3ZR8WNE=Kasa X"};
    QTest::newRow("earlier rows three deep")
        << QStringList{"XY98ZW76=Kasa A", "Kasa A=Kasa B", "Kasa B=Kasa C", "P3ZR8WNE=Kasa B"}
        << QStringList{"AB12CD34>Kasa A", "reload"} << "Kasa A"
        << "Kasa B" << QStringList{"P3ZR8WNE=Kasa C"};
    QTest::newRow("earlier rows in a circle")
        << QStringList{"XY98ZW76=Kasa A", "Kasa A=Kasa B", "Kasa B=Kasa A"}
        << QStringList{"reload", "AB12CD34>Kasa A", "reload"} << "Kasa A"
        << "Kasa B" << QStringList();
    QTest::newRow("earlier rows in a circle, no element through them")
        << QStringList{"Kasa A=Kasa B", "Kasa B=Kasa A"}
        << QStringList{"AB12CD34>Kasa B", "reload", "XY98ZW76>Kasa A", "reload"} << "Kasa B"
        << "Kasa A" << QStringList();
    QTest::newRow("an earlier row back to the element's code")
        << QStringList{"XY98ZW76=Kasa A", "Kasa A=XY98ZW76"}
        << QStringList{"reload", "AB12CD34>Kasa A", "reload"} << "Kasa A"
        << "XY98ZW76" << QStringList();
    // 26 Cyrillic letters take 52 bytes; 15 of them fill the field.
    QTest::newRow("name longer than the field")
        << QStringList() << QStringList{"AB12CD34>Абвгдђежзијклљмнњопрстћуфх", "reload"}
        << "Абвгдђежзијклљм"
        << "XY98ZW76" << QStringList();
    QTest::newRow("name with blanks after it")
        << QStringList() << QStringList{"AB12CD34>  Kasa 1  ", "reload"} << "  Kasa 1"
        << "XY98ZW76" << QStringList();
}

// The name is remembered against the code the journal gives, so every later rename, in the same
// session or after a reload, shows at the next load and in the per-day report; FISKALNI keeps
// the codes and ZAPAMTI its three fields.
void TestMainWindow::renamesAreRememberedByCode() {
    QFETCH(QStringList, earlier);
    QFETCH(QStringList, steps);
    QFETCH(QString, ab12);
    QFETCH(QString, xy98);
    QFETCH(QStringList, elsewhere);
    for (const QString &pair : earlier)
        QVERIFY(STAVI_U_BAZU("BE", pair.section('=', 0, 0).toStdString(),
                             pair.section('=', 1).toStdString()));
    load(kFixture);
    const QStringList stored = fiskalniLines();
    // The names the window shows and those the per-day report gives, per code.
    const auto namesByCode = [this] {
        std::map<std::string, std::string> shown;
        for (const AggRow &r : w->data.rows)
            for (const std::string &code : r.codes)
                shown[code] = r.secureElement;
        return shown;
    };
    const auto checkPerDay = [&](const QString &step) {
        std::set<std::string> window, perDay;
        for (int r = 0; r + 1 < w->table->rowCount(); ++r)
            window.insert(w->table->item(r, 0)->text().toStdString());
        for (const Value &row : saldoRows(w->data.invoices))
            if (row.list()[0].isDate())
                perDay.insert(row.list()[1].text());
        QVERIFY2(window == perDay, qPrintable(step));
    };
    for (const QString &step : steps) {
        if (step == "reload") {
            load(kFixture);
        } else {
            const QString from = step.section('>', 0, 0), to = step.section('>', 1);
            int row = 0;
            while (row + 1 < w->table->rowCount() && w->table->item(row, 0)->text() != from)
                ++row;
            QVERIFY2(row + 1 < w->table->rowCount(), qPrintable(step));
            answerDialog(to, true);
            DBL_KLIK(row, 0, w->fields(), w.get(), w->mainFont, w->data);
            // Shown at once as every later load shows it: whole letters in the field's 30
            // bytes, no blanks after it.
            QString kept = to;
            while (kept.toUtf8().size() > 30)
                kept.chop(1);
            while (kept.endsWith(' '))
                kept.chop(1);
            QCOMPARE(w->table->item(row, 0)->text(), kept);
        }
        checkPerDay(step);
    }
    QCOMPARE(messages, QStringList());
    const auto shown = namesByCode();
    QCOMPARE(QString::fromStdString(shown.at("AB12CD34")), ab12);
    QCOMPARE(QString::fromStdString(shown.at("XY98ZW76")), xy98);
    const auto nameOf = secureElementNamer(w->data.invoices);
    for (const QString &pair : elsewhere)
        QCOMPARE(QString::fromStdString(nameOf(pair.section('=', 0, 0).toStdString())),
                 pair.section('=', 1));
    QCOMPARE(fiskalniLines(), stored);
    store::Table *z = store::dbTable(std::string_view("ZAPAMTI"));
    QVERIFY(z);
    QStringList fields;
    for (int i = 1; i <= z->fieldCount(); ++i)
        fields << QString::fromStdString(z->fieldName(i));
    QCOMPARE(fields, (QStringList{"STA", "STARO", "NOVO"}));
}

void TestMainWindow::renameKeepsOtherDevicesApart_data() {
    QTest::addColumn<QString>("held");   // the ZAPAMTI row another program keeps locked
    QTest::newRow("every row written") << "";
    QTest::newRow("the earlier row locked by another program") << "Kasa 1";
}

// Two devices, one of them named through a row in the earlier form: naming the other one after
// that row's first name leaves each device its own row and name. A rename whose rows are
// refused half-way changes no device's name.
void TestMainWindow::renameKeepsOtherDevicesApart() {
    QFETCH(QString, held);
    QVERIFY(STAVI_U_BAZU("BE", "P3ZR8WNE", "Kasa 1"));
    QVERIFY(STAVI_U_BAZU("BE", "Kasa 1", "Kasa X"));
    const auto invoice = [](const QString &code, const QString &total) {
        return "<Invoice><InvoiceNumber>" + code +
               "-1</InvoiceNumber><TIN>101234567</TIN>"
               "<RequestedBy>" +
               code +
               "</RequestedBy><SDCTime_ServerTimeZone>02.06.2023. "
               "10:00:00</SDCTime_ServerTimeZone><TotalAmount>" +
               total +
               "</TotalAmount>"
               "<TransactionType>Sale</TransactionType><InvoiceType>Advance</InvoiceType>"
               "</Invoice>";
    };
    const QString journal =
        writeJournal("avansi.xml", "<ArrayOfInvoice>" + invoice("P3ZR8WNE", "120.22") +
                                       invoice("K7M2Q9XA", "4344.57") + "</ArrayOfInvoice>");
    load(journal);
    const auto rows = [this] {
        QStringList r;
        for (int i = 0; i < w->table->rowCount(); ++i)
            r << rowTexts(w->table, i).mid(0, 3).join('/');
        return r;
    };
    const QStringList loaded{"K7M2Q9XA/Prodaja Avans/4.344,57", "Kasa X/Prodaja Avans/120,22",
                             "/Ukupno/4.464,79"};
    QCOMPARE(rows(), loaded);
    std::unique_ptr<store::Table> other;
    if (!held.isEmpty()) {
        other = store::Table::open(dir->filePath("VELDBAZE/ZAPAMTI").toStdString(), false);
        QVERIFY(other && other->setOrder("ZAPAMTI"));
        QVERIFY(other->seek(QString("BE").leftJustified(20).toStdString() +
                            held.leftJustified(30).toStdString()));
        QVERIFY(other->lock());
    }
    answerDialog("Kasa 1", true);
    DBL_KLIK(0, 0, w->fields(), w.get(), w->mainFont, w->data);
    other.reset();
    const QStringList renamed{"Kasa 1/Prodaja Avans/4.344,57", "Kasa X/Prodaja Avans/120,22",
                              "/Ukupno/4.464,79"};
    QCOMPARE(rows(), renamed);
    QCOMPARE(messages, held.isEmpty() ? QStringList() : QStringList{"Slog je zaključan !"});
    load(journal);
    QCOMPARE(rows(), held.isEmpty() ? renamed : loaded);
    // The per-day report names the devices as the window does.
    QStringList perDay;
    for (const Value &row : saldoRows(w->data.invoices))
        if (row.list()[0].isDate())
            perDay << QString::fromStdString(row.list()[1].text());
    QCOMPARE(perDay, (QStringList{held.isEmpty() ? "Kasa 1" : "K7M2Q9XA", "Kasa X"}));
}

void TestMainWindow::namesTheCompany() {
    load(kFixture);
    QString label, value;
    answerDialog("Šljiva d.o.o.", true, &label, &value);
    w->firmButton->click();
    QCOMPARE(value, QString("101234567"));   // no name yet: the TIN itself is offered
    QVERIFY2(label.contains("Naziv firme za PIB 101234567"), qPrintable(label));
    QCOMPARE(w->tinField->text(), QString("101234567 Šljiva d.o.o."));
    answerDialog("", true);
    w->firmButton->click();
    QCOMPARE(w->tinField->text(), QString("101234567"));
    // A journal without TIN keeps the TIN of the one before.
    load(QStringLiteral(VELDRA_TEST_DATA "/bez_pib.xml"));
    QCOMPARE(w->tinField->text(), QString("101234567"));
    QCOMPARE(w->data.invoices.front().tin, std::string("101234567"));
    // A name longer than the field shows at once as the next load shows it.
    const QString cut = "101234567 Трговинска радњ";   // 29 bytes: "а" would make 31
    answerDialog("Трговинска радња Шљива", true);
    w->firmButton->click();
    QCOMPARE(w->tinField->text(), cut);
    load(kFixture);
    QCOMPARE(w->tinField->text(), cut);
}

void TestMainWindow::cancelStopsTheLoops_data() {
    QTest::addColumn<bool>("inGrouping");
    QTest::newRow("reading loop") << false;
    QTest::newRow("grouping loop") << true;
}

// Presses "Prekid" in the first progress box of the chosen loop (the grouping box counts
// "i/n"), as soon as that box processes events.
void TestMainWindow::cancelStopsTheLoops() {
    QFETCH(bool, inGrouping);
    bool pressed = false, done = false;
    std::function<void()> press = [&] {
        if (done)
            return;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *cancel = top->isVisible() ? top->findChild<QPushButton *>() : nullptr;
            auto *label = top->findChild<QLabel *>();
            if (cancel && label && cancel->text() == "Prekid" &&
                label->text().contains('/') == inGrouping) {
                cancel->click();
                pressed = done = true;
                return;
            }
        }
        QTimer::singleShot(0, press);
    };
    QTimer::singleShot(0, press);
    load(kFixture);
    done = true;
    QCoreApplication::processEvents();   // a still pending try sees `done` and ends
    QVERIFY(pressed);
    // Cancelled at the first invoice: nothing read, or everything read and nothing grouped.
    QCOMPARE(w->data.invoices.size(), std::size_t(inGrouping ? 6 : 0));
    QCOMPARE(w->totalField->text(), inGrouping ? QString("3,100.00") : QString());
    QVERIFY(w->data.rows.empty());
    QCOMPARE(w->table->rowCount(), 1);
    QCOMPARE(rowTexts(w->table, 0)[1], QString("Ukupno"));
    QCOMPARE(w->odField->text(), QString("01.01.2000 00:00:00"));
    QCOMPARE(fiskalniCount(), 0L);
    // A stop in the grouping loop is said in one box, with how much of the file the table
    // holds; one in the reading loop leaves nothing shown to be mistaken.
    QCOMPARE(messages, inGrouping
                           ? QStringList{"Učitavanje je prekinuto: u tabeli je samo 0 od 6 računa "
                                         "iz fajla.\nIznosi u tabeli, Od i Do nisu za ceo fajl "
                                         "(Ukupno jeste).\nZa ceo fajl ponovo učitajte XML fajl."}
                           : QStringList());
    messages.clear();
    // The part that was read is no journal: the reports refuse, naming the stop, instead of
    // writing part of a journal as if it were the whole.
    const auto triggerReports = [this] {
        for (QMenu *m : {w->tableMenu, w->detailMenu, w->saldoMenu})
            for (QAction *a : m->actions())
                a->trigger();
    };
    triggerReports();
    QCOMPARE(messages, QStringList(6, "Učitavanje XML fajla je prekinuto, pa izveštaj ne bi bio "
                                      "za ceo fajl.\nPonovo učitajte XML fajl."));
    QVERIFY(w->data.loadStopped);
    // A whole load afterwards is a journal again.
    load(kFixture);
    QVERIFY(!w->data.loadStopped);
    QCOMPARE(w->table->rowCount(), 6);
}

void TestMainWindow::nestedJournalAnswers_data() {
    QTest::addColumn<bool>("press");
    QTest::newRow("read to the end") << false;
    QTest::newRow("Prekid once every byte is read") << true;
}

// 20,000 invoices, each inside the one before it: every invoice is walked again by all those
// around it. Throughout the load the window processes events and repaints; "Prekid", pressed
// once the whole file is in (or, should the reading be over by then, in the grouping box), is
// taken at once. The bounds are generous: the load processes events every few tens of
// milliseconds, and a walk of each invoice whole took minutes here.
void TestMainWindow::nestedJournalAnswers() {
    QFETCH(bool, press);
    const int n = 20000;
    QString xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ArrayOfInvoice>\n";
    for (int i = 1; i <= n; ++i)
        xml += QString("<Invoice><InvoiceNumber>AB12CD34-%1</InvoiceNumber><TIN>101234567</TIN>"
                       "<RequestedBy>AB12CD34</RequestedBy><SDCTime_ServerTimeZone>%2.05.2023. "
                       "10:00:00</SDCTime_ServerTimeZone><TotalAmount>%3.00</TotalAmount>"
                       "<TransactionType>Sale</TransactionType><InvoiceType>Normal"
                       "</InvoiceType><TaxItems><TaxItem><Amount>%4.00</Amount><Rate>20.00"
                       "</Rate></TaxItem></TaxItems>\n")
                   .arg(i)
                   .arg(1 + i % 28)
                   .arg(6 * (1 + i % 50))
                   .arg(1 + i % 50);
    xml += QString("</Invoice>").repeated(n) + "\n</ArrayOfInvoice>\n";
    const QString path = writeJournal("ugnježdeni računi.xml", xml);
    const QString fullSize =
        QString::asprintf("%.1f MB", double(QFileInfo(path).size()) / (1024.0 * 1024.0));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));

    QElapsedTimer clock;
    qint64 lastTick = -1, longestTick = 0, lastPaint = -1, longestPaint = 0, pressedAt = -1;
    int paints = 0;
    QString pressedIn;
    PaintWatch watch;
    watch.window = w.get();
    watch.onPaint = [&] {
        const qint64 now = clock.elapsed();
        longestPaint = std::max(longestPaint, now - (lastPaint < 0 ? 0 : lastPaint));
        lastPaint = now;
        ++paints;
    };
    qApp->installEventFilter(&watch);
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestTick = std::max(longestTick, now - (lastTick < 0 ? 0 : lastTick));
        lastTick = now;
        w->table->viewport()->update();   // as when the window is uncovered
        if (!press || pressedAt >= 0)
            return;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *cancel = top->isVisible() ? top->findChild<QPushButton *>() : nullptr;
            auto *label = top->findChild<QLabel *>();
            if (!cancel || !label || cancel->text() != "Prekid")
                continue;
            const QString text = label->text().trimmed();
            if (text == fullSize || text.contains('/')) {
                pressedIn = text;
                pressedAt = now;
                cancel->click();
                return;
            }
        }
    });
    clock.start();
    tick.start();
    load(path);
    const qint64 end = clock.elapsed();
    tick.stop();
    qApp->removeEventFilter(&watch);
    longestTick = std::max(longestTick, end - lastTick);
    longestPaint = std::max(longestPaint, end - lastPaint);
    const QString figures = QString("load %1 ms, longest without events %2 ms, %3 paints, longest "
                                    "without a paint %4 ms, pressed at %5 ms in \"%6\"")
                                .arg(end)
                                .arg(longestTick)
                                .arg(paints)
                                .arg(longestPaint)
                                .arg(pressedAt)
                                .arg(pressedIn);
    qInfo("%s", qPrintable(figures));
    QVERIFY2(longestTick < 3000, qPrintable(figures));
    QVERIFY2(paints > 0 && longestPaint < 3000, qPrintable(figures));
    // A stop in the grouping loop is said in one box; nothing else is.
    const bool groupingStopped = press && pressedIn.contains('/');
    QCOMPARE(messages.size(), groupingStopped ? 1 : 0);
    if (groupingStopped)
        QVERIFY2(messages[0].contains("prekinuto"), qPrintable(messages[0]));
    if (!press) {
        // Each invoice takes the values of the innermost one, walked after its own.
        QCOMPARE(w->data.invoices.size(), std::size_t(n));
        QCOMPARE(w->totalField->text(), QString("120,000.00"));
        QCOMPARE(w->table->rowCount(), 2);
        return;
    }
    QVERIFY2(pressedAt >= 0, qPrintable(figures));
    QVERIFY2(end - pressedAt < 3000, qPrintable(figures));
    if (pressedIn == fullSize) {   // pressed while reading: nothing read
        QVERIFY(w->data.invoices.empty());
        QCOMPARE(w->totalField->text(), QString());
        QCOMPARE(w->table->rowCount(), 1);
    } else {
        QCOMPARE(w->data.invoices.size(), std::size_t(n));
        QVERIFY(fiskalniCount() <= 1);
    }
}

void TestMainWindow::withoutTablesStillShowsSums() {
    store::dbCloseAll();
    // The invoice table cannot be opened again at the load (a folder stands in its place): the
    // load shows its sums and says once that nothing is stored, why, and what to do.
    const QString table = dir->filePath("VELDBAZE/FISKALNI.DBF");
    QVERIFY(QFile::remove(table) && QDir().mkdir(table));
    load(kFixture);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains("FISKALNI") && messages[0].contains("ponovo u"),
             qPrintable(messages[0]));
    QCOMPARE(w->totalField->text(), QString("3,100.00"));
    QCOMPARE(w->table->rowCount(), 6);
    messages.clear();
    answerDialog("Firma", true);
    w->firmButton->click();
    QCOMPARE(messages.size(), 1);   // the name cannot be remembered, and the user is told
    // The cause gone, the next load opens the table again and stores the journal.
    QVERIFY(QDir().rmdir(table));
    messages.clear();
    load(kFixture);
    QCOMPARE(messages, QStringList());
    store::Table *fiskalni = store::dbTable(std::string_view("FISKALNI"));
    QVERIFY(fiskalni && fiskalni->lastRec() > 0);
}

void TestMainWindow::badFiles_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("not xml") << "nije_xml.xml"
                             << "xml file parsing error ";
    QTest::newRow("truncated") << "prekinut.xml"
                               << "xml file parsing error ";
    QTest::newRow("empty") << "prazan.xml"
                           << "no Invoice found";
    QTest::newRow("no invoice") << "bez_racuna.xml"
                                << "no Invoice found";
    QTest::newRow("missing") << "nema_ga.xml"
                             << "no Invoice found";
    // Read only whole (a document type), and larger than a whole read may be.
    QTest::newRow("too large") << "veliki.xml"
                               << "XML fajl nije u";
}

void TestMainWindow::badFiles() {
    QFETCH(QString, file);
    QFETCH(QString, message);
    load(kFixture);
    const ShownRows shownBefore = w->data.shown;
    QString path = QStringLiteral(VELDRA_TEST_DATA "/") + file;
    if (file == "veliki.xml") {   // sparse: the size without the disk space
        path = dir->filePath(file);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("<!DOCTYPE a><ArrayOfInvoice>") > 0 &&
                f.resize(qint64(kJournalWholeBytes) + 1));
    }
    load(path);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith(message), qPrintable(messages[0]));
    if (message.startsWith("xml"))
        QCOMPARE(messages[0].size(), message.size() + 10);
    // The window is reset, the earlier stored invoices and names stay.
    QCOMPARE(w->tinField->text(), QString());
    QCOMPARE(w->totalField->text(), QString());
    QCOMPARE(w->odField->text(), QString("01.01.2000 00:00:00"));
    QCOMPARE(w->table->rowCount(), 0);
    QVERIFY(w->data.invoices.empty() && w->data.rows.empty());
    QCOMPARE(w->data.shown.size(), shownBefore.size());
    QCOMPARE(w->data.currentTin, std::string("101234567"));
    QCOMPARE(fiskalniCount(), 5L);
    QCOMPARE(store::checkTableFile(dir->filePath("VELDBAZE/FISKALNI").toStdString()),
             std::string());
}

void TestMainWindow::notARegularFile_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("folder") << "folder.xml";
    QTest::newRow("fifo") << "žurnal_cev.xml";
    QTest::newRow("device") << "/dev/zero";
}

// A FIFO would block the read for ever, a device may never end: the load refuses them with
// a message, and the journal shown before stays.
void TestMainWindow::notARegularFile() {
    QFETCH(QString, file);
    QVERIFY(QDir().mkpath(dir->filePath("folder.xml")));
    QCOMPARE(::mkfifo(dir->filePath("žurnal_cev.xml").toUtf8().constData(), 0600), 0);
    load(kFixture);
    const QString total = w->totalField->text();
    const QString path = file.startsWith('/') ? file : dir->filePath(file);
    load(path);
    QCOMPARE(messages, QStringList{"Izabrano nije običan fajl (folder, uređaj ili FIFO) i ne "
                                   "može se učitati:\n" +
                                   path});
    QCOMPARE(w->totalField->text(), total);
    QCOMPARE(w->data.invoices.size(), std::size_t(6));
}

void TestMainWindow::unreadableFile_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no right") << "žurnal_tuđi.xml"
                              << "nemate pravo da ga čitate";
    // A regular file whose first byte the kernel cannot give: as a failing disk answers.
    QTest::newRow("I/O error") << "/proc/self/mem"
                               << "greška pri čitanju sa diska";
}

// A journal the user may not read is not "no Invoice found": the message names the file and
// why, and the journal shown before stays.
void TestMainWindow::unreadableFile() {
    QFETCH(QString, file);
    QFETCH(QString, reason);
    const QString path = file.startsWith('/') ? file : dir->filePath(file);
    if (!file.startsWith('/')) {
        QVERIFY(QFile::copy(kFixture, path));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }
    load(kFixture);
    const QString total = w->totalField->text();
    // Root reads any file: this thread checks rights as an ordinary user while it loads.
    const bool root = ::geteuid() == 0 && !file.startsWith('/');
    if (root)
        ::setfsuid(65534);
    load(path);
    if (root)
        ::setfsuid(0);
    QCOMPARE(messages,
             QStringList{"Fajl se ne može pročitati:\n" + path + "\nRazlog: " + reason + "."});
    QCOMPARE(w->totalField->text(), total);
    QCOMPARE(w->data.invoices.size(), std::size_t(6));
    QCOMPARE(fiskalniCount(), 5L);
}

void TestMainWindow::readErrorInTheMiddle_data() {
    QTest::addColumn<QByteArray>("head");   // before the invoices; empty: the fixture itself
    QTest::addColumn<int>("invoices");
    QTest::addColumn<double>("at");   // where the read fails, as a part of the file
    QTest::newRow("the fixture, half way") << QByteArray() << 0 << 0.5;
    QTest::newRow("2 MB, read in pieces, at 60 %")
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") << 4000 << 0.6;
    QTest::newRow("2 MB with a document type (read whole), at 60 %")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE ArrayOfInvoice>\n") << 4000 << 0.6;
}

// A journal whose read fails further on (the preloaded library makes it fail with EIO where
// the row says) is named with the reason, as one failing at its first byte, and the journal
// shown before stays, in the window and in FISKALNI.
void TestMainWindow::readErrorInTheMiddle() {
    if (!qEnvironmentVariable("LD_PRELOAD").contains("read_fault_shim"))
        QSKIP("runs as the ctest app_tst_mainwindow_readfault, with the read fault library");
    QFETCH(QByteArray, head);
    QFETCH(int, invoices);
    QFETCH(double, at);
    QString path = kFixture;
    if (!head.isEmpty()) {
        path = dir->filePath("žurnal_veliki.xml");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(head + "<ArrayOfInvoice>\n");
        for (int i = 1; i <= invoices; ++i)
            f.write(QString("<Invoice><InvoiceNumber>AB12CD34-AB12CD34-%1</InvoiceNumber>"
                            "<TIN>101234567</TIN><RequestedBy>AB12CD34</RequestedBy>"
                            "<SDCTime_ServerTimeZone>01.06.2023. 08:00:00"
                            "</SDCTime_ServerTimeZone><TotalAmount>120.00</TotalAmount>"
                            "<TransactionType>Sale</TransactionType><InvoiceType>Normal"
                            "</InvoiceType><Items><Item><Name>Hleb</Name><Quantity>1.000"
                            "</Quantity><Labels><char>1026</char></Labels><UnitPrice>120.00"
                            "</UnitPrice><TotalAmount>120.00</TotalAmount></Item></Items>"
                            "<TaxItems><TaxItem><Amount>20.00</Amount><Rate>20.00</Rate>"
                            "</TaxItem></TaxItems></Invoice>\n")
                        .arg(i)
                        .toUtf8());
        f.write("</ArrayOfInvoice>\n");
        QVERIFY(f.size() > 2 * 1000 * 1000);
    }
    load(kFixture);
    const QString total = w->totalField->text();
    const QStringList firstRow = rowTexts(w->table, 0);
    const int rows = w->table->rowCount();
    QVERIFY(!total.isEmpty() && rows > 0);
    const qint64 size = QFileInfo(path).size();
    qputenv("VELDRA_READ_FAULT", (path + ":" + QString::number(qint64(size * at))).toUtf8());
    load(path);
    qunsetenv("VELDRA_READ_FAULT");
    QCOMPARE(messages, QStringList{"Fajl se ne može pročitati:\n" + path +
                                   "\nRazlog: greška pri čitanju sa diska."});
    QCOMPARE(w->totalField->text(), total);
    QCOMPARE(w->table->rowCount(), rows);
    QCOMPARE(rowTexts(w->table, 0), firstRow);
    QCOMPARE(w->data.invoices.size(), std::size_t(6));
    QCOMPARE(fiskalniCount(), 5L);
    // The same file read whole afterwards loads.
    messages.clear();
    load(path);
    QCOMPARE(messages, QStringList());
    QCOMPARE(w->data.invoices.size(), head.isEmpty() ? std::size_t(6) : std::size_t(invoices));
}

void TestMainWindow::tabOrderAndFocus() {
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QCOMPARE(QApplication::focusWidget(), w->loadButton);
    QCOMPARE(w->odField->focusPolicy() & Qt::TabFocus, 0);
    QCOMPARE(w->doField->focusPolicy() & Qt::TabFocus, 0);
    w->tinField->setFocus();
    QStringList order;
    for (int i = 0; i < 11; ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(order, (QStringList{"pibField", "firmButton", "summaryTable", "loadButton",
                                 "tableButton", "detailButton", "saldoButton", "manualButton",
                                 "updateButton", "configButton", "pibField"}));
}

void TestMainWindow::screenshot() {
    // Set VELDRA_SCREENSHOT to a file name to keep a picture of the loaded window.
    const QByteArray out = qgetenv("VELDRA_SCREENSHOT");
    if (out.isEmpty())
        QSKIP("VELDRA_SCREENSHOT not set");
    STAVI_U_BAZU("BE", "XY98ZW76", "Kasa Đurđevo");
    load(kFixture);
    w->resize(1280, 520);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTest::qWait(200);
    QVERIFY(w->grab().save(QString::fromLocal8Bit(out)));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
