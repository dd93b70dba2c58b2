// ctest-label: locale
// The three reports of a loaded journal: their rows, titles and subtotals, and the files the
// menu actions write (XLSX read back with openpyxl, PDF with poppler).
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <cmath>

#include "app/journal.h"
#include "app/reports.h"
#include "app/summary.h"
#include "app/tables.h"
#include "export/helper_xlsx.h"

using namespace veldra;
using xlsxtest::readBack;
using xlsxtest::Scratch;

namespace {

// Firm text used in every title, heading and file name; the file-name tests expect its Đ to come
// out as DJ.
const std::string kPib = "101234567 Radnja Đurđevak";
// Period start; titles show it as 2024-03-01 10-00-00 and headings as 01.03.2024 10:00:00.
const QDateTime kOd = QDateTime::fromString("2024-03-01 10:00:00", "yyyy-MM-dd hh:mm:ss");
const QDateTime kDo = QDateTime::fromString("2024-03-02 12:30:00", "yyyy-MM-dd hh:mm:ss");

// One loaded journal: the invoices read from XML, the rows grouped from them, and the rows a
// summary table showed; each test builds its reports from one of these.
struct Journal {
    InvoiceList invoices;
    AggRows rows;
    ShownRows shown;
};

// If the file does not parse, an empty Journal comes back, so later size checks fail instead of
// reading missing invoices.
Journal loadFixture(const char *name = "izvestaji_dve_kase.xml") {
    Journal j;
    JournalDocument doc;
    if (doc.parseFile(std::string(VELDRA_TEST_DATA "/") + name) != 0)
        return j;
    std::string tin;
    // readInvoices also fills tin, which groupInvoices needs next; the TIN read from the file is
    // not the kPib the reports are given.
    doc.readInvoices(j.invoices, tin);
    JournalSpan span;
    // span is filled but not kept; only invoices and grouped rows matter here.
    groupInvoices(j.invoices, j.rows, span, tin);
    // The widget is thrown away on return; only j.shown, the rows as the table showed them,
    // survives for the table report.
    QTableWidget table;
    POPUNI_TABELU(j.rows, &table, j.shown, summaryColumns());
    return j;
}

// A row as comparable text: texts as they are, numbers with two decimals, dates dd.mm.yyyy.
QString rowText(const Value &row) {
    QStringList parts;
    for (const Value &v : row.list()) {
        // Numbers always get two decimals here whatever the column's own decimals, so a quantity
        // of 1.5 reads 1.50 even though its column has three.
        if (v.isNumber())
            parts << QString::number(v.num(), 'f', 2);
        else if (v.isDate())
            parts << QString::fromStdString(DTOC(v.date()));
        else
            parts << QString::fromStdString(v.text());
    }
    return parts.join('|');
}

// Joins each row with rowText so a whole report compares as one QStringList, and QCOMPARE names
// the first differing row.
QStringList rowsText(const List &rows) {
    QStringList out;
    for (const Value &row : rows)
        out << rowText(row);
    return out;
}

QString pdfText(const std::string &path) {
    // pdftotext with -layout keeps the column layout and "-" sends the text to standard output; if
    // the tool is missing or times out after 60 s the result is empty or partial, and the contains
    // checks fail.
    QProcess p;
    p.start("pdftotext", {"-layout", QString::fromStdString(path), "-"});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The first page as an image beside the build, to be looked at.
void keepFirstPage(const std::string &pdf, const QString &name) {
    // mkpath creates the folder with any missing parents and succeeds if it is already there.
    QString dir = QStringLiteral(VELDRA_BUILD_DIR "/report-images");
    QDir().mkpath(dir);
    // At 70 dpi, -f 1 -l 1 renders page one only, and -singlefile drops the page-number suffix so
    // the image is name plus .png.
    QProcess::execute("pdftoppm", {"-png", "-r", "70", "-f", "1", "-l", "1", "-singlefile",
                                   QString::fromStdString(pdf), dir + "/" + name});
}

// Presses "Prekid" in the progress box that shows.
void pressPrekid() {
    // Called from inside a report's lookup callback while the progress box is up; it clicks every
    // button labelled "Prekid" in any visible top-level window, so a hidden box is passed over.
    for (QWidget *w : QApplication::topLevelWidgets())
        for (QPushButton *b : w->findChildren<QPushButton *>())
            if (w->isVisible() && b->text() == "Prekid")
                b->click();
}

}   // namespace

class TestReports : public QObject {
    Q_OBJECT

    // The remembered-name table stays open for the whole run, as in the program.
    QTemporaryDir dataDir;

private slots:
    // UTF-8 mode is set before anything is read, and the remembered-name table opens in dataDir,
    // which lives as long as the test object does.
    void initTestCase() {
        G_ISUTF8(true);
        OTVORI_BAZE(dataDir.path().toStdString());
    }

    void titleAndHeading() {
        // Colons in the times become dashes in the title, and the suffix is appended as given, its
        // leading blank included.
        QCOMPARE(
            QString::fromStdString(reportTitle(kPib, kOd, kDo, " saldo")),
            QString("101234567 Radnja Đurđevak 2024-03-01 10-00-00 2024-03-02 12-30-00 saldo"));
        // The heading is three lines: firm, period start, period end, with times kept in hh:mm:ss.
        List h = reportHeading(kPib, kOd, kDo);
        QCOMPARE(h.size(), std::size_t(3));
        QCOMPARE(QString::fromStdString(h[0].text()), QString::fromStdString(kPib));
        QCOMPARE(QString::fromStdString(h[1].text()), QString("01.03.2024 10:00:00"));
        QCOMPARE(QString::fromStdString(h[2].text()), QString("02.03.2024 12:30:00"));
    }

    // One row per item, in journal order: the invoice without items adds none, the one
    // without a blank in its time is listed, a refund's items stay positive.
    void detailRows() {
        Scratch s;
        Journal j = loadFixture();
        // Seven invoices give seven item rows below: the first invoice has two items, one invoice
        // (BBBB2222-2) has none and adds nothing, five others add one each.
        QCOMPARE(j.invoices.size(), std::size_t(7));
        ReportHandOver r = buildDetailReport(kPib, kOd, kDo, j.invoices);
        QCOMPARE(r.title, std::string("101234567 Radnja Đurđevak 2024-03-01 10-00-00 "
                                      "2024-03-02 12-30-00 XML"));
        // Column 7 is the quantity, with three decimals; column 9 has a width of 14.
        QCOMPARE(r.columns.size(), std::size_t(11));
        QCOMPARE(QString::fromStdString(r.columns[7].NASLOV.text()), QString("Količina"));
        QCOMPARE(r.columns[7].DEC.num(), 3.0);
        QCOMPARE(r.columns[9].DUZ.num(), 14.0);
        // Rows follow the file, not the clock: the refund at 01.03 11:00 comes after a sale of
        // 02.03. Date texts are kept as read, so 9:05:12 has no leading zero.
        const QStringList expected{"AAAA1111-AAAA1111-1|Sale|Normal|101234567|AAAA1111|01.03.2024. "
                                   "10:00:00|Хлеб „Сава“|2.00|300.00|600.00|Đ",
                                   "AAAA1111-AAAA1111-1|Sale|Normal|101234567|AAAA1111|01.03.2024. "
                                   "10:00:00|Čokolada – tamna|1.50|400.00|600.00|E",
                                   "AAAA1111-AAAA1111-2|Sale|Normal|101234567|AAAA1111|01.03.2024. "
                                   "12:30:00|Mleko 2,8% 1l|10.00|110.00|1100.00|E",
                                   "AAAA1111-AAAA1111-3|Sale|Normal|101234567|AAAA1111|02.03.2024. "
                                   "9:05:12|Kafa|2.00|120.00|240.00|Đ",
                                   "BBBB2222-BBBB2222-1|Refund|Normal|101234567|BBBB2222|01.03."
                                   "2024. 11:00:00|Хлеб „Сава“|2.00|300.00|600.00|Đ",
                                   "AAAA1111-AAAA1111-4|Sale|Normal|101234567|AAAA1111|02.03.2024."
                                   "18:00:00|Voda|3.00|100.00|300.00|Đ",
                                   "BBBB2222-BBBB2222-3|Sale|ProForma|101234567|BBBB2222|02.03."
                                   "2024. 09:00:00|Knjiga|1.00|1200.00|1200.00|A"};
        QCOMPARE(rowsText(r.rows), expected);
    }

    // Sums per day, secure element and type, sorted, then subtotals per element and type and
    // per type. The secure element renamed after the load shows its new name.
    void saldoRows() {
        Scratch s;
        Journal j = loadFixture();
        // The rename happens after the load; the report looks names up when it is built, so
        // AAAA1111 appears as Kasa 1 while BBBB2222, never named, keeps its code.
        QVERIFY(STAVI_U_BAZU("BE", "AAAA1111", "Kasa 1"));
        ReportHandOver r = buildSaldoReport(kPib, kOd, kDo, j.invoices);
        QVERIFY(r.title.ends_with(" saldo"));
        QCOMPARE(r.columns.size(), std::size_t(12));
        // Type D matches the day rows below, whose first cell is a date; subtotal rows put the
        // text "zbir" there instead.
        QCOMPARE(QString::fromStdString(r.columns[0].TIP.text()), QString("D"));
        QCOMPARE(QString::fromStdString(r.columns[8].NASLOV.text()),
                 QString("Osnovica\nposebne\nstope"));
        // Worked through the Kasa 1 rows: 01.03 gives 2300 = 1200 general (1000 + 200 tax) + 1100
        // special (1000 + 100); with 02.03's 240 its element subtotal is 2540, and adding
        // BBBB2222's 500 gives the Sale/Normal type subtotal 3040.
        const QStringList expected{
            // date | name | transaction | invoice | total, base, tax, total (general),
            // base, tax, total (special), exempt
            "01.03.2024|BBBB2222|Refund|Normal|-600.00|-500.00|-100.00|-600.00|0.00|0.00|0.00|0.00",
            "01.03.2024|Kasa "
            "1|Sale|Normal|2300.00|1000.00|200.00|1200.00|1000.00|100.00|1100.00|0.00",
            "02.03.2024|BBBB2222|Sale|Normal|500.00|416.67|83.33|500.00|0.00|0.00|0.00|0.00",
            "02.03.2024|BBBB2222|Sale|ProForma|1200.00|0.00|0.00|0.00|0.00|0.00|0.00|1200.00",
            "02.03.2024|Kasa 1|Sale|Normal|240.00|200.00|40.00|240.00|0.00|0.00|0.00|0.00",
            "zbir|BBBB2222|Refund|Normal|-600.00|-500.00|-100.00|-600.00|0.00|0.00|0.00|0.00",
            "zbir|Kasa 1|Sale|Normal|2540.00|1200.00|240.00|1440.00|1000.00|100.00|1100.00|0.00",
            "zbir|BBBB2222|Sale|Normal|500.00|416.67|83.33|500.00|0.00|0.00|0.00|0.00",
            "zbir|BBBB2222|Sale|ProForma|1200.00|0.00|0.00|0.00|0.00|0.00|0.00|1200.00",
            "|zbir|Refund|Normal|-600.00|-500.00|-100.00|-600.00|0.00|0.00|0.00|0.00",
            "|zbir|Sale|Normal|3040.00|1616.67|323.33|1940.00|1000.00|100.00|1100.00|0.00",
            "|zbir|Sale|ProForma|1200.00|0.00|0.00|0.00|0.00|0.00|0.00|1200.00"};
        QCOMPARE(rowsText(r.rows), expected);
        // Day rows keep a real date in column 0, so workbooks can store it as a date; sum rows
        // carry text there.
        QVERIFY(r.rows[0].list()[0].isDate());
        QVERIFY(r.rows[5].list()[0].isText());
    }

    // "Prekid" leaves the loop; the sums made so far are the report.
    void cancelKeepsRowsSoFar() {
        Scratch s;
        Journal j = loadFixture();
        int calls = 0;
        // The callback is the name lookup, one call per name asked for; the third call presses
        // "Prekid", and the loop makes no further call after it.
        List rows = veldra::saldoRows(j.invoices, [&](const std::string &code) {
            if (++calls == 3)
                pressPrekid();
            return code;
        });
        // Exactly three calls prove the loop ended at the press rather than finishing all names.
        QCOMPARE(calls, 3);
        // Only AAAA1111's two day rows were complete; its subtotal and the type subtotal are both
        // 2300 + 240 = 2540, since no other element was summed. The callback returns codes as they
        // are, so Kasa 1 does not appear.
        QCOMPARE(
            rowsText(rows),
            (QStringList{
                "01.03.2024|AAAA1111|Sale|Normal|2300.00|1000.00|200.00|1200.00|1000.00|100.00|"
                "1100.00|0.00",
                "02.03.2024|AAAA1111|Sale|Normal|240.00|200.00|40.00|240.00|0.00|0.00|0.00|0.00",
                "zbir|AAAA1111|Sale|Normal|2540.00|1200.00|240.00|1440.00|1000.00|100.00|1100.00|0."
                "00",
                "|zbir|Sale|Normal|2540.00|1200.00|240.00|1440.00|1000.00|100.00|1100.00|0.00"}));
    }

    // A report stopped with "Prekid" says so, in both writers: its last line and its name.
    void stoppedReportSaysSo() {
        Scratch s;
        Journal j = loadFixture();
        // The same build with a callback that never presses anything must not be marked stopped.
        QVERIFY(!buildSaldoReport(kPib, kOd, kDo, j.invoices, [](const std::string &c) {
                     return c;
                 }).stopped);
        int calls = 0;
        const ReportHandOver r =
            buildSaldoReport(kPib, kOd, kDo, j.invoices, [&](const std::string &code) {
                if (++calls == 3)
                    pressPrekid();
                return code;
            });
        QVERIFY(r.stopped);
        // true writes PDF and false the workbook; opened keeps call order, so index 0 is the PDF
        // and 1 the XLSX.
        writeReport(r, true);
        writeReport(r, false);
        QVERIFY2(s.messages.empty(), s.messages.empty() ? "" : s.messages[0].c_str());
        QCOMPARE(s.opened.size(), std::size_t(2));
        // A stopped report gets "(prekinut, nepotpun)" after its kind, and Đ is written DJ in the
        // file name.
        const std::string base = s.tmp() + "101234567 Radnja DJurdjevak 2024-03-01 10-00-00 "
                                           "2024-03-02 12-30-00 saldo (prekinut, nepotpun)";
        QCOMPARE(s.opened[0], base + ".pdf");
        QCOMPARE(s.opened[1], base + ".xlsx");
        const QString stopped =
            QString::fromUtf8("Izveštaj je prekinut (\"Prekid\") i nije potpun.");
        QVERIFY(pdfText(s.opened[0]).trimmed().endsWith(stopped));
        xlsxtest::Sheet x = readBack(s.opened[1]);
        QVERIFY2(x.ok, qPrintable(x.error));
        // In the workbook the notice is the text of column A in the last row.
        QCOMPARE(x.text(QString("A%1").arg(x.maxRow())), stopped);
    }

    // A long firm name is cut in the file names, not the dates and the kind after it: the
    // three reports of a journal get three files, PDF and workbook alike, stopped or not.
    void longFirmNamesKeepKindAndDates_data() {
        QTest::addColumn<QString>("firm");
        QTest::addColumn<bool>("pdf");
        // Each repeat is 12 letters, 240 in all, past the 200-character limit before any
        // transliteration.
        const QString cyrillic = QString::fromUtf8("Ђорђе Жабаљ ").repeated(20);
        // Lengths: 10 + 190 = 200 exactly; 10 + 189 = 199 Latin letters, which grow past 200 once
        // Đ becomes DJ; 10 + 10003 for the last, about ten thousand.
        const QStringList firms{QString("101234567 ") + QString(190, 'x'),
                                QString("101234567 ") + QString::fromUtf8("Đurđevak ").repeated(21),
                                QString("101234567 ") + cyrillic,
                                QString("101234567 ") + QString("Radnja ").repeated(1429)};
        const char *names[] = {"200 letters", "Serbian letters", "Cyrillic", "10,000 letters"};
        // Four names times two formats make eight data rows.
        for (int i = 0; i < firms.size(); ++i)
            for (bool pdf : {true, false})
                QTest::addRow("%s, %s", names[i], pdf ? "pdf" : "xlsx") << firms[i] << pdf;
    }
    void longFirmNamesKeepKindAndDates() {
        QFETCH(QString, firm);
        QFETCH(bool, pdf);
        Scratch s;
        Journal j = loadFixture();
        const std::string pib = firm.toStdString();
        // Four writes in the order of tails below: table, detail (XML), saldo, and a saldo marked
        // stopped by hand.
        EXP2LXW(summaryColumns(), pib, kOd, kDo, j.shown, pdf);
        EXP_DETALJNO(pib, kOd, kDo, j.invoices, pdf);
        EXP_SALDO_DATUM(pib, kOd, kDo, j.invoices, pdf);
        ReportHandOver stopped = buildSaldoReport(pib, kOd, kDo, j.invoices);
        stopped.stopped = true;
        writeReport(stopped, pdf);
        QVERIFY2(s.messages.empty(), s.messages.empty() ? "" : s.messages[0].c_str());
        QCOMPARE(s.opened.size(), std::size_t(4));
        const std::string ext = pdf ? ".pdf" : ".xlsx";
        const std::string dates = " 2024-03-01 10-00-00 2024-03-02 12-30-00";
        const std::string tails[] = {dates + ext, dates + " XML" + ext, dates + " saldo" + ext,
                                     dates + " saldo (prekinut, nepotpun)" + ext};
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string name = s.opened[i].substr(s.tmp().size());
            QVERIFY2(name.ends_with(tails[i]), name.c_str());
            // Only the firm part may be cut: the name without its extension stays at 200
            // characters or fewer while its tail stays whole.
            QVERIFY2(name.size() - ext.size() <= 200, name.c_str());
            QVERIFY2(name.starts_with("101234567 "), name.c_str());
            QVERIFY(QFileInfo::exists(QString::fromStdString(s.opened[i])));
        }
        // Exactly four files in the scratch folder: every write produced its own file and none
        // overwrote another.
        QCOMPARE(QDir(QString::fromStdString(s.tmp())).entryList(QDir::Files).size(), 4);
        // On paper the heading shows the firm whole (its lines joined).
        if (pdf && firm.size() < 1000) {
            QString text = pdfText(s.opened[0]).remove(QRegularExpression("\\s"));
            QVERIFY2(text.contains(QString(firm).remove(' ')), qPrintable(text.left(400)));
        }
    }

    // "Tabelu..." hands over the rows as shown, the total row included.
    void tableRows() {
        Scratch s;
        Journal j = loadFixture();
        ReportHandOver r = buildTableReport(summaryColumns(), kPib, kOd, kDo, j.shown);
        // The report takes the shown rows one for one, so the table's total row, Ukupno in column
        // 1, is the last report row.
        QCOMPARE(r.rows.size(), j.shown.size());
        QCOMPARE(QString::fromStdString(r.title),
                 QString("101234567 Radnja Đurđevak 2024-03-01 10-00-00 2024-03-02 12-30-00"));
        QCOMPARE(QString::fromStdString(r.rows.back().list()[1].text()), QString("Ukupno"));
    }

    void needsJournal_data() {
        QTest::addColumn<int>("report");
        QTest::addColumn<bool>("pdf");
        // Three reports times two formats give six rows, named like "saldo pdf".
        for (int report = 0; report < 3; ++report)
            for (bool pdf : {false, true})
                QTest::newRow(
                    qPrintable(QString("%1 %2")
                                   .arg(QStringList{"tabelu", "detaljno", "saldo"}[report])
                                   .arg(pdf ? "pdf" : "xlsx")))
                    << report << pdf;
    }
    void needsJournal() {
        QFETCH(int, report);
        QFETCH(bool, pdf);
        Scratch s;
        Journal j = loadFixture();
        // An empty TIN stands for no journal loaded; each writer must refuse with the same message
        // and create no file.
        if (report == 0)
            EXP2LXW(summaryColumns(), "", kOd, kDo, j.shown, pdf);
        else if (report == 1)
            EXP_DETALJNO("", kOd, kDo, j.invoices, pdf);
        else
            EXP_SALDO_DATUM("", kOd, kDo, j.invoices, pdf);
        QCOMPARE(s.messages, std::vector<std::string>{"Prvo učitajte XML fajl!"});
        QVERIFY(s.opened.empty());
        QCOMPARE(QDir(QString::fromStdString(s.tmp())).entryList(QDir::Files).size(), 0);
    }

    // A TIN but no invoices: the workbook writer says there is nothing to show.
    void emptyInvoiceList() {
        Scratch s;
        // {} is an empty InvoiceList with a valid TIN; each workbook call gives one message and
        // opens nothing.
        EXP_DETALJNO(kPib, kOd, kDo, {}, false);
        EXP_SALDO_DATUM(kPib, kOd, kDo, {}, false);
        QCOMPARE(s.messages,
                 (std::vector<std::string>{"Nema ništa za pregled!", "Nema ništa za pregled!"}));
        QVERIFY(s.opened.empty());
    }

    // The menu actions' workbooks: heading lines, header in row 4, rows 1-4 frozen, no totals
    // row, UTF-8 texts intact, ASCII file names.
    void xlsxFiles() {
        Scratch s;
        Journal j = loadFixture();
        QVERIFY(STAVI_U_BAZU("BE", "AAAA1111", "Kasa 1"));
        EXP_DETALJNO(kPib, kOd, kDo, j.invoices, false);
        EXP_SALDO_DATUM(kPib, kOd, kDo, j.invoices, false);
        EXP2LXW(summaryColumns(), kPib, kOd, kDo, j.shown, false);
        QVERIFY2(s.messages.empty(), s.messages.empty() ? "" : s.messages[0].c_str());
        QCOMPARE(s.opened.size(), std::size_t(3));
        // Order follows the calls: detail (XML), saldo, then the table, whose name has no kind
        // after the dates.
        const std::string base = s.tmp() + "101234567 Radnja DJurdjevak 2024-03-01 10-00-00 "
                                           "2024-03-02 12-30-00";
        QCOMPARE(s.opened[0], base + " XML.xlsx");
        QCOMPARE(s.opened[1], base + " saldo.xlsx");
        QCOMPARE(s.opened[2], base + ".xlsx");

        // Kept beside the PDF images, to be looked at in a spreadsheet program.
        const QString kept = QStringLiteral(VELDRA_BUILD_DIR "/report-images/");
        QDir().mkpath(kept);
        const QStringList names{"detaljno.xlsx", "saldo.xlsx", "tabelu.xlsx"};
        for (int i = 0; i < 3; ++i) {
            // QFile::copy does not overwrite an existing target, so the old copy goes first.
            QFile::remove(kept + names[i]);
            QFile::copy(QString::fromStdString(s.opened[std::size_t(i)]), kept + names[i]);
        }

        xlsxtest::Sheet d = readBack(s.opened[0]);
        QVERIFY2(d.ok, qPrintable(d.error));
        QCOMPARE(d.text("A1"), QString::fromStdString(kPib));
        QCOMPARE(d.text("A2"), QString("01.03.2024 10:00:00"));
        QCOMPARE(d.text("A3"), QString("02.03.2024 12:30:00"));
        QCOMPARE(d.text("H4"), QString("Količina"));
        // Freezing at A5 holds rows 1 to 4: three heading lines and the header row.
        QCOMPARE(d.freeze(), QString("A5"));
        // Four fixed rows plus the seven item rows; no totals row is added.
        QCOMPARE(d.maxRow(), 4 + 7);
        QCOMPARE(d.text("G5"), QString("Хлеб „Сава“"));
        // The en dash of the item name reads back as a plain hyphen.
        QCOMPARE(d.text("G6"), QString("Čokolada - tamna"));
        QCOMPARE(d.value("H6").toDouble(), 1.5);
        // Three decimals, a minus for negatives, and the empty third section shows zero as a blank
        // cell.
        QCOMPARE(d.cell("H6")["format"].toString(), QString("#,##0.000;-#,##0.000;\"\""));
        QCOMPARE(d.text("K5"), QString("Đ"));
        QCOMPARE(d.width("H"), 15);

        xlsxtest::Sheet sd = readBack(s.opened[1]);
        QVERIFY2(sd.ok, qPrintable(sd.error));
        // Twelve report rows: day rows 5 to 9, element subtotals 10 to 13, type subtotals 14 to
        // 16, so A10 is the first zbir and E15 is Sale/Normal's 3040.
        QCOMPARE(sd.maxRow(), 4 + 12);
        QCOMPARE(sd.text("A5"), QString("01.03.2024"));
        QCOMPARE(sd.text("B6"), QString("Kasa 1"));
        QCOMPARE(sd.text("A10"), QString("zbir"));
        QCOMPARE(sd.text("B14"), QString("zbir"));
        QCOMPARE(sd.value("E15").toDouble(), 3040.0);
        QCOMPARE(sd.width("I"), 14);

        xlsxtest::Sheet t = readBack(s.opened[2]);
        QVERIFY2(t.ok, qPrintable(t.error));
        QCOMPARE(t.text("J4"), QString("Oslobođeno\nPDV-a"));
        QCOMPARE(t.text(QString("B%1").arg(t.maxRow())), QString("Ukupno"));
        // The sheet's last row is both the last shown row and Ukupno, confirming no extra totals
        // row is written.
        QCOMPARE(t.maxRow(), 4 + int(j.shown.size()));
    }

    // The same reports as PDF: heading lines, rows in the European number form; the first
    // page of each is kept as an image.
    void pdfFiles() {
        Scratch s;
        Journal j = loadFixture();
        EXP_DETALJNO(kPib, kOd, kDo, j.invoices, true);
        EXP_SALDO_DATUM(kPib, kOd, kDo, j.invoices, true);
        EXP2LXW(summaryColumns(), kPib, kOd, kDo, j.shown, true);
        QVERIFY(s.messages.empty());
        QCOMPARE(s.opened.size(), std::size_t(3));
        const QStringList names{"detaljno", "saldo", "tabelu"};
        for (std::size_t i = 0; i < 3; ++i) {
            QVERIFY(s.opened[i].ends_with(".pdf"));
            QString text = pdfText(s.opened[i]);
            QVERIFY2(text.contains(QString::fromStdString(kPib)), qPrintable(text));
            QVERIFY(text.contains("01.03.2024 10:00:00"));
            keepFirstPage(s.opened[i], names[int(i)]);
        }
        QString detail = pdfText(s.opened[0]);
        QVERIFY(detail.contains("Хлеб „Сава“"));
        // PDF numbers use a decimal comma: quantity 1.5 with three decimals prints as 1,500.
        QVERIFY(detail.contains("1,500"));
        QString saldo = pdfText(s.opened[1]);
        QVERIFY(saldo.contains("3040,00"));
        QVERIFY(saldo.contains("zbir"));
    }

    // Exact splits reach both writers to the cent: half cents round away from zero, and a
    // sum row is the rounded exact sum (the per-type subtotal of the general base is
    // 2999.865, so 2999,87, where adding the rounded rows would give 2999,85). Item names come
    // with their entity references decoded.
    void mixedRatesInTheFiles() {
        Scratch s;
        // A second journal with mixed tax rates; ten invoices.
        Journal j = loadFixture("mešoviti_pdv.xml");
        QCOMPARE(j.invoices.size(), std::size_t(10));
        // Workbooks first, then PDFs, so opened[0..2] are XLSX and opened[3..5] PDF, each as
        // detail, saldo, table.
        for (bool pdf : {false, true}) {
            EXP_DETALJNO(kPib, kOd, kDo, j.invoices, pdf);
            EXP_SALDO_DATUM(kPib, kOd, kDo, j.invoices, pdf);
            EXP2LXW(summaryColumns(), kPib, kOd, kDo, j.shown, pdf);
        }
        QVERIFY2(s.messages.empty(), s.messages.empty() ? "" : s.messages[0].c_str());
        QCOMPARE(s.opened.size(), std::size_t(6));

        xlsxtest::Sheet d = readBack(s.opened[0]);
        QVERIFY2(d.ok, qPrintable(d.error));
        QCOMPARE(d.text("G5"), QString("Hleb & kifla"));
        QCOMPARE(d.text("G7"), QString("Knjiga <Na Drini>"));
        QCOMPARE(d.text("G8"), QString("Lek Čačak"));
        // J10 holds 300.5 as a number; the PDF check below expects it as 300,50.
        QCOMPARE(d.value("J10").toDouble(), 300.5);
        QCOMPARE(d.text("K10"), QString("G"));

        // Day rows 5-14, one subtotal per element 15-24, per type 25 (sales), 26 (refunds).
        xlsxtest::Sheet sd = readBack(s.opened[1]);
        QVERIFY2(sd.ok, qPrintable(sd.error));
        QCOMPARE(sd.maxRow(), 26);
        QCOMPARE(sd.text("B11"), QString("HALFCENT"));
        QCOMPARE(sd.value("F11").toDouble(), -0.05);
        QCOMPARE(sd.value("J11").toDouble(), 151.01);
        QCOMPARE(sd.value("K11").toDouble(), 1661.06);
        QCOMPARE(sd.value("F14").toDouble(), 0.05);
        // Columns E to L in order: total, general base, tax, total, special base, tax, total,
        // exempt. Refunds: -499.96 + -100 = -599.96 and -1510.05 + -151.01 = -1661.06.
        const QStringList sales{"11693.03", "2999.87", "600",     "3599.87",
                                "6530.15",  "653.02",  "7183.17", "910"};
        // The empty entry skips the exempt column for refunds.
        const QStringList refunds{"-2261.01", "-499.96", "-100",     "-599.96",
                                  "-1510.05", "-151.01", "-1661.06", ""};
        for (int k = 0; k < 8; ++k) {
            const QString col(QChar('E' + k));
            // 'g' with 15 digits drops trailing zeros, so 600.00 compares as "600" and 5020.10 as
            // "5020.1".
            QCOMPARE(QString::number(sd.value(col + "25").toDouble(), 'g', 15), sales[k]);
            if (!refunds[k].isEmpty())
                QCOMPARE(QString::number(sd.value(col + "26").toDouble(), 'g', 15), refunds[k]);
        }

        xlsxtest::Sheet t = readBack(s.opened[2]);
        QVERIFY2(t.ok, qPrintable(t.error));
        // Table sheet: header in row 4, shown rows 5 to 15, the total row last; its columns C to J
        // carry the eight amounts.
        QCOMPARE(t.maxRow(), 15);
        QCOMPARE(t.value("D5").toDouble(), -0.05);
        const QStringList total{"9432.02", "2499.91", "500",     "2999.91",
                                "5020.1",  "502.01",  "5522.11", "910"};
        for (int k = 0; k < 8; ++k)
            QCOMPARE(QString::number(t.value(QString(QChar('C' + k)) + "15").toDouble(), 'g', 15),
                     total[k]);

        const QString detail = pdfText(s.opened[3]);
        for (const char *text : {"Hleb & kifla", "Knjiga <Na Drini>", "Lek Čačak", "300,50"})
            QVERIFY2(detail.contains(QString::fromUtf8(text)), text);
        const QString saldo = pdfText(s.opened[4]);
        for (const char *text : {"2999,87", "653,02", "7183,17", "-499,96", "-151,01", "-0,05"})
            QVERIFY2(saldo.contains(text), text);
        // Neither a half cent rounded toward zero (-0,04) nor the sum of rounded rows (2999,85)
        // may appear.
        QVERIFY(!saldo.contains("-0,04") && !saldo.contains("2999,85"));
        const QString table = pdfText(s.opened[5]);
        for (const char *text : {"2499,91", "502,01", "5522,11", "1661,06", "-0,05", "0,05"})
            QVERIFY2(table.contains(text), text);
        // A value that rounds to zero must not print with a sign.
        QVERIFY(!table.contains("-0,04") && !table.contains("-0,00"));
    }
};

// QTEST_MAIN starts the application object that widgets, the progress box and pressPrekid rely on.
QTEST_MAIN(TestReports)
#include "tst_reports.moc"
