// ctest-label: locale
#include <QtTest>

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

#include "helper_pdf.h"
#include "platform/filelock.h"
#include "srpt/niz2pdf.h"

using namespace veldra;
using pdftest::Sandbox;

// Each test makes its own Sandbox, calls NIZ2PDF, and then checks the PDF left in the sandbox's
// TMP/ with the poppler tools, together with the recorded opens and messages.
class TestNiz2Pdf : public QObject {
    Q_OBJECT
private slots:
    void reportLayout();
    void rowsAreNeverLostAtPageBreaks();
    void badInput_data();
    void badInput();
    void figuresAreWhole_data();
    void figuresAreWhole();
    void titlesBecomeFileNames_data();
    void titlesBecomeFileNames();
    void heldFileGetsANumberedName();
    void longTitlesAreCut_data();
    void longTitlesAreCut();
    void unwritableFileIsReported();
    void cancelKeepsTheRowsWrittenSoFar();
    void stoppedRowsSaySo();
    void columnsWithoutWidth_data();
    void columnsWithoutWidth();
};

namespace {

// Builds a column from key, title, type letter, length and decimals, wrapped as Values and passed
// to New; dec defaults to 0 for text and date columns.
MyKOLONA col(const char *key, const char *title, const char *type, int len, int dec = 0) {
    MyKOLONA c;
    c.New(Value(key), Value(title), Value(type), Value(len), Value(dec));
    return c;
}

// The detail report's columns.
MyKOLONA_LIST detailColumns() {
    // Index 6 is Artikal and index 7 is Količina; badInput and columnsWithoutWidth change columns
    // at these positions.
    return {col("INV_NUM", "Broj isečka", "C", 25),
            col("TRANS_TYPE", "Tip transakcije", "C", 10),
            col("INV_TYPE", "Tip isečka", "C", 10),
            col("PIB", "PIB", "C", 13),
            col("BE", "B.E.", "C", 10),
            col("DATUM_VREME", "Datum i vreme", "C", 20),
            col("ARTIKAL", "Artikal", "C", 20),
            col("KOL", "Količina", "N", 12, 3),
            col("CENP", "Cena", "N", 12, 2),
            col("VREDP", "Vrednost", "N", 14, 2),
            col("OZN_POREZ", "Porez", "C", 3)};
}

// One row matching detailColumns value for value; the amount is qty * price, so row i of the
// page-break test has quantity i and amount 1.5 * i.
List detailRow(const std::string &num, double qty, double price) {
    return {Value(num),         Value("Sale"),
            Value("Normal"),    Value("123456789"),
            Value("ABCD1234"),  Value("01.02.2024 10:11:12"),
            Value("Hleb beli"), Value(qty, 3),
            Value(price, 2),    Value(qty * price, 2),
            Value("Ђ")};
}

// Three heading values, which reportLayout expects as the first three text lines of the page.
const List kHeading{Value("123456789 Pekara Đurđevak"), Value("01.02.2024 08:00:00"),
                    Value("29.02.2024 20:00:00")};

// The path of the single PDF in TMP/, or empty when there is none or several; QDir::Hidden keeps a
// name such as ".pdf" in the list.
QString onlyPdf(const Sandbox &box) {
    const QStringList files = QDir(box.tmp()).entryList({"*.pdf"}, QDir::Files | QDir::Hidden);
    return files.size() == 1 ? box.tmp() + files[0] : QString();
}

// Text of every page, joined in page order.
QString textOf(const Sandbox &box) {
    QString all;
    const QString f = onlyPdf(box);
    for (int p = 1, n = pdftest::pageCount(f); p <= n; ++p)
        all += pdftest::layoutText(f, p);
    return all;
}

}   // namespace

void TestNiz2Pdf::reportLayout() {
    Sandbox box;
    // Osnovica has a three-line title, and SKR is made invisible below.
    MyKOLONA_LIST cols{col("NAZIV", "Naziv", "C", 20),
                       col("OSN", "Osnovica\nposebne\nstope", "N", 12, 2),
                       col("IZN", "Iznos", "N", 12, 2), col("DAT", "Datum", "D", 10),
                       col("SKR", "Skrivena", "C", 10)};
    // Gives OSN a picture with grouping; IZN keeps the default picture, which the first row shows
    // without grouping.
    cols[1].INPUTMASK = Value("@EZ 99,999,999.99");
    // A hidden column: neither its title nor its values may appear.
    cols[4].lVIDLJIVA = Value(false);
    const List rows{
        Value(List{Value("prvi"), Value(1234.5, 2), Value(1234.5, 2),
                   Value(Date::fromYmd(2024, 3, 15)), Value("SKRIVENO")}),
        Value(List{Value("drugi"), Value(7.0, 2), Value(0.0, 2), Value(Date()), Value("SKRIVENO")}),
        Value(
            List{Value("treci"), Value(0.0, 2), Value(-0.5, 2), Value(Date()), Value("SKRIVENO")}),
    };
    QVERIFY(NIZ2PDF(cols, rows, "Pregled", Value(true), kHeading, false, true));
    const QString pdf = onlyPdf(box);
    // The title becomes the file name with .pdf appended; the one open goes to exactly that path,
    // and no message box is shown.
    QCOMPARE(QFileInfo(pdf).fileName(), QStringLiteral("Pregled.pdf"));
    QCOMPARE(box.opened.size(), size_t(1));
    QCOMPARE(QString::fromStdString(box.opened[0]), pdf);
    QVERIFY(box.messages.empty());
    // 842 x 595 points is A4 in landscape.
    QVERIFY2(pdftest::pageSize(pdf).startsWith("842 x 595"), qPrintable(pdftest::pageSize(pdf)));

    QProcess fonts;
    fonts.start("pdffonts", {pdf});
    fonts.waitForFinished();
    // pdffonts lists the fonts in the file, and LiberationSans must be among them.
    QVERIFY(fonts.readAllStandardOutput().contains("LiberationSans"));

    const QString text = pdftest::layoutText(pdf);
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 9);
    QCOMPARE(lines[0].trimmed(), QStringLiteral("123456789 Pekara Đurđevak"));
    QCOMPARE(lines[1].trimmed(), QStringLiteral("01.02.2024 08:00:00"));
    QCOMPARE(lines[2].trimmed(), QStringLiteral("29.02.2024 20:00:00"));
    // The three-line title takes three lines. A head drawn before it keeps its own one-line
    // box (top line); the heads after it are centred in the taller row (middle line).
    QVERIFY2(QRegularExpression("^Naziv\\s+Osnovica\\s*$").match(lines[3]).hasMatch(),
             qPrintable(text));
    QVERIFY(QRegularExpression("^\\s+posebne\\s+Iznos\\s+Datum\\s*$").match(lines[4]).hasMatch());
    QVERIFY(QRegularExpression("^\\s+stope\\s*$").match(lines[5]).hasMatch());
    QVERIFY(!text.contains("Skrivena") && !text.contains("SKRIVENO"));
    // The column's picture groups thousands; the default picture has none; zero is blank.
    QVERIFY(QRegularExpression("prvi\\s+1\\.234,50\\s+1234,50\\s+15\\.03\\.2024")
                .match(lines[6])
                .hasMatch());
    // drugi: an Iznos of 0 prints nothing, and the empty date leaves only its two dots.
    QVERIFY(QRegularExpression("drugi\\s+7,00\\s+\\.\\s+\\.\\s*$").match(lines[7]).hasMatch());
    // treci: the zero Osnovica is blank, and -0.5 keeps its sign as -0,50.
    QVERIFY(QRegularExpression("treci\\s+-0,50\\s+\\.\\s+\\.\\s*$").match(lines[8]).hasMatch());
    // No zero amount is printed anywhere.
    QVERIFY(!text.contains("0,00"));

    // Right alignment: the numbers of one column end at the same x.
    double ends[2] = {0, 0};
    // Each word's box from pdftotext -bbox; xMax is its right edge in points.
    for (const auto &w : pdftest::words(pdf)) {
        if (w.text == "1.234,50")
            ends[0] = w.xMax;
        if (w.text == "7,00")
            ends[1] = w.xMax;
    }
    QVERIFY(ends[0] > 0);
    // Both values sit in the OSN column, so their right edges must agree within 0.6 pt.
    QVERIFY(qAbs(ends[0] - ends[1]) < 0.6);

    // Rendered at the default 96 dpi and saved, so rendering has to work; VELDRA_KEEP_PNG names a
    // folder in which to keep a copy for viewing.
    const QImage page = pdftest::render(pdf);
    QVERIFY(page.save(box.root() + "prva.png"));
    if (qEnvironmentVariableIsSet("VELDRA_KEEP_PNG"))
        page.save(qEnvironmentVariable("VELDRA_KEEP_PNG") + "/layout-1.png");
}

void TestNiz2Pdf::rowsAreNeverLostAtPageBreaks() {
    Sandbox box;
    std::vector<List> rows;
    // 2000 rows numbered BR-00001 to BR-02000, so each row can be found by a five-digit match.
    const int n = 2000;
    for (int i = 1; i <= n; ++i) {
        char num[32];
        std::snprintf(num, sizeof num, "BR-%05d", i);
        rows.push_back(detailRow(num, i, 1.5));
    }
    QVERIFY(NIZ2PDF(detailColumns(), rows, "Detaljno XML", Value(true), kHeading, false, true));
    const QString pdf = onlyPdf(box);
    const int pages = pdftest::pageCount(pdf);
    // More than 20 pages, so there are many page breaks to cross.
    QVERIFY(pages > 20);
    // seen is indexed by row number with slot 0 unused; every row must be counted exactly once, so
    // no row is dropped or repeated at a break.
    std::vector<int> seen(n + 1, 0);
    int total = 0;
    const QRegularExpression re("BR-(\\d{5})");
    for (int p = 1; p <= pages; ++p) {
        auto it = re.globalMatch(pdftest::layoutText(pdf, p));
        while (it.hasNext()) {
            ++seen[size_t(it.next().captured(1).toInt())];
            ++total;
        }
    }
    QCOMPARE(total, n);
    for (int i = 1; i <= n; ++i)
        QVERIFY2(seen[size_t(i)] == 1,
                 qPrintable(QString("row %1 seen %2 times").arg(i).arg(seen[size_t(i)])));
    const QString all = textOf(box);
    // The head row repeats on every page, so the first column's title occurs once per page.
    QCOMPARE(all.count("Broj isečka"), pages);   // the headings on every page
    if (qEnvironmentVariableIsSet("VELDRA_KEEP_PNG"))
        pdftest::render(pdf).save(qEnvironmentVariable("VELDRA_KEEP_PNG") + "/detail-1.png");
    // Row 2000 has quantity 2000, printed with three decimals and no grouping as 2000,000.
    QVERIFY(all.contains("3.000,000") == false);   // no grouping in the default picture
    QVERIFY(all.contains("2000,000"));
}

// Every digit of every amount on paper, in its own cell: the per-day report's columns (four
// texts, eight amounts of width 12) with the largest sums a year gives and N(14,2)'s limits.
void TestNiz2Pdf::figuresAreWhole_data() {
    // value goes into all eight amount columns; shown is the exact text each of them must print as
    // one word.
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("fits the picture") << 999999999.99 << "999999999,99";
    QTest::newRow("one milliard") << 1e9 << "1000000000,00";
    QTest::newRow("busy year") << 1566217697.8 << "1566217697,80";
    QTest::newRow("minus one hundred million") << -1e8 << "-100000000,00";
    QTest::newRow("largest N(14,2)") << 99999999999.99 << "99999999999,99";
    QTest::newRow("smallest N(14,2)") << -99999999999.99 << "-99999999999,99";
    QTest::newRow("fifteen digits") << 1234567890123.45 << "1234567890123,45";
    QTest::newRow("negative fifteen digits") << -9999999999999.99 << "-9999999999999,99";
}

void TestNiz2Pdf::figuresAreWhole() {
    QFETCH(double, value);
    QFETCH(QString, shown);
    Sandbox box;
    // Four text columns and eight amounts of length 12, as in the per-day report.
    MyKOLONA_LIST cols{col("DATUM", "Datum", "D", 10), col("BE", "B.E.", "C", 10),
                       col("TRANS_TYPE", "Tip transakcije", "C", 10),
                       col("INV_TYPE", "Tip isečka", "C", 10)};
    for (const char *k :
         {"UKUPNO", "OSN_V", "PDV_V", "IZNOS_V", "OSN_N", "PDV_N", "IZNOS_N", "IZNOS_O"})
        cols.push_back(col(k, k, "N", 12, 2));
    List row{Value(Date::fromYmd(2024, 3, 1)), Value("AB12CD34"), Value("Sale"), Value("Normal")};
    for (int k = 0; k < 8; ++k)
        row.push_back(Value(value, 2));
    QVERIFY(NIZ2PDF(cols, List{Value(row)}, "Cifre", Value(true), kHeading, false, true));
    const QString pdf = onlyPdf(box);
    // No '*' may appear anywhere in the page text.
    QVERIFY(!pdftest::layoutText(pdf).contains('*'));
    // Each amount once, one word, inside its column (edges in points from the page rect).
    const double k = 72.0 / 96, left = 5 / 25.4 * 72;
    // 287 mm at 96 dpi, about 1084.7 device units.
    const double pageW = 287 / 25.4 * 96;   // A4 landscape less the margins, device units
    int found = 0;
    for (const auto &w : pdftest::words(pdf)) {
        if (w.text != shown)
            continue;
        // Text columns take 7% of the width each, amounts 9%.
        const double x1 = left + pageW * (28 + 9 * found++) / 100 * k;
        // The word must lie inside its column, with 1.5 pt of slack on each side.
        QVERIFY2(w.xMin >= x1 - 1.5 && w.xMax <= x1 + pageW * 9 / 100 * k + 1.5,
                 qPrintable(QString("%1 at %2-%3, column from %4")
                                .arg(w.text)
                                .arg(w.xMin)
                                .arg(w.xMax)
                                .arg(x1)));
    }
    // The value is found once in each of the eight amount columns.
    QCOMPARE(found, 8);
}

// Odd rows and values give a report, never a crash.
void TestNiz2Pdf::badInput_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expect");   // regular expression over the whole text
    // short: the first row has two values and the next one none; only the two given cells are
    // printed.
    QTest::newRow("rows shorter than the columns") << "short"
                                                   << "BR-1\\s+Sale\\s*\\n";
    // types: a number in a text column, a text in a number column, a date in the date column, and
    // a row with NaN and infinite values.
    QTest::newRow("values of another type") << "types"
                                            << "1235\\s+Sale.*tekst";
    QTest::newRow("control characters") << "control"
                                        << "kontrol";
    // notlist: the row after the plain number must still be printed.
    QTest::newRow("a row that is not a list") << "notlist"
                                              << "posle";
    // none: the text starts with the heading.
    QTest::newRow("no rows") << "none"
                             << "^\\s*123456789 Pekara";
    // hidden: the heading's last line is still printed.
    QTest::newRow("no visible columns") << "hidden"
                                        << "29\\.02\\.2024 20:00:00";
}

void TestNiz2Pdf::badInput() {
    QFETCH(QString, kind);
    QFETCH(QString, expect);
    Sandbox box;
    MyKOLONA_LIST cols = detailColumns();
    List rows;
    if (kind == "short") {
        // The second row is an empty list.
        rows = {Value(List{Value("BR-1"), Value("Sale")}), Value(List{})};
    } else if (kind == "types") {
        List r = detailRow("BR-2", 1, 1);
        r[0] = Value(1234.5, 2);        // a number in a text column: its own type's picture
        r[7] = Value("tekst");          // a text in a number column: aligned right
        r[8] = Value(true);             // a logical: empty
        r[9] = Value(List{Value(5)});   // a list: empty
        r[5] = Value(Date::fromYmd(2024, 1, 2));
        List odd = detailRow("BR-3", 1, 1);
        odd[8] = Value(std::nan(""), 2);   // numbers that are no numbers: no crash
        odd[9] = Value(HUGE_VAL, 2);
        odd[7] = Value(-1e300, 3);
        rows = {Value(r), Value(odd)};
    } else if (kind == "control") {
        // ESC and other control bytes inside a value; the expected pattern looks only for the
        // readable part.
        List r = detailRow(std::string("kontrol\x01\x07\x1b[0m"), 1, 1);
        // A length of 9 keeps the embedded NUL inside the string.
        r[6] = Value(std::string("a\tb\r\nc\0d", 9));
        rows = {Value(r)};
    } else if (kind == "notlist") {
        // A number where a row list is expected, followed by a normal row.
        rows = {Value(42), Value(List{Value("posle")})};
    } else if (kind == "hidden") {
        for (MyKOLONA &c : cols)
            c.lVIDLJIVA = Value(false);
        rows = {Value(detailRow("BR-3", 1, 1))};
    }
    // Every kind still gives a PDF, opened once and with no message box.
    QVERIFY(NIZ2PDF(cols, rows, "Los ulaz", Value(true), kHeading, false, true));
    QVERIFY(box.messages.empty());
    QCOMPARE(box.opened.size(), size_t(1));
    const QString text = textOf(box);
    // MultilineOption lets ^ and $ match at every line of the joined text.
    QVERIFY2(QRegularExpression(expect, QRegularExpression::MultilineOption).match(text).hasMatch(),
             qPrintable(text));
    if (kind == "none" || kind == "hidden")
        QVERIFY(!text.contains("Broj"));   // no header row without rows
    if (kind == "types") {
        // The text in the number column ends at the column's right edge like the numbers.
        double tekst = 0, header = 0;
        // The right edges of the text in Količina and of the column title itself; both must end at
        // the column's right edge.
        for (const auto &w : pdftest::words(onlyPdf(box))) {
            if (w.text == "tekst")
                tekst = w.xMax;
            if (w.text == "Količina")
                header = w.xMax;
        }
        QVERIFY(qAbs(tekst - header) < 1);
        // The date placed in a text column is printed as 02.01.2024.
        QVERIFY2(text.contains("02.01.2024"), qPrintable(text));
    }
}

void TestNiz2Pdf::titlesBecomeFileNames_data() {
    // keep is passed as the argument after the empty heading; with false, Serbian letters become
    // ASCII, as the rows show.
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QString>("file");
    QTest::newRow("slash colon quotes")
        << "Saldo 01/2022: \"A\"?*" << false << "Saldo 01-2022 A.pdf";
    QTest::newRow("slash colon and letters")
        << "Saldo 01/2024: Čačak" << false << "Saldo 01-2024 Cacak.pdf";
    // Đ becomes DJ, Č becomes C, š becomes s and ž becomes z.
    QTest::newRow("Serbian letters to ASCII")
        << "Đorđe Čačak šž" << false << "DJordje Cacak sz.pdf";
    QTest::newRow("Cyrillic to ASCII") << "Ђорђе" << false << "DJordje.pdf";
    QTest::newRow("letters kept") << "Đorđe Čačak" << true << "Đorđe Čačak.pdf";
    // The slashes become -, so the name stays a single file in TMP/.
    QTest::newRow("no way out of TMP") << "../../izlaz" << false << "..-..-izlaz.pdf";
    // An empty title gives ".pdf", a hidden name that onlyPdf still finds.
    QTest::newRow("empty title") << "" << false << ".pdf";
    // Tab and the other control character are kept as they are.
    QTest::newRow("control characters") << "a\tb\x01" << false << "a\tb\x01.pdf";
}

void TestNiz2Pdf::titlesBecomeFileNames() {
    QFETCH(QString, title);
    QFETCH(bool, keep);
    QFETCH(QString, file);
    Sandbox box;
    const List rows{Value(detailRow("BR-1", 1, 1))};
    // No heading here; the file, the path opened and the single page are checked.
    QVERIFY(NIZ2PDF(detailColumns(), rows, title.toStdString(), Value(true), {}, keep, true));
    QCOMPARE(onlyPdf(box), box.tmp() + file);
    QCOMPARE(box.opened.size(), size_t(1));
    QCOMPARE(QString::fromStdString(box.opened[0]), box.tmp() + file);
    QCOMPARE(pdftest::pageCount(box.tmp() + file), 1);
}

// A report of the same title overwrites the earlier file, unless another program of ours
// holds it: then the next free numbered name is taken.
void TestNiz2Pdf::heldFileGetsANumberedName() {
    Sandbox box;
    const List rows{Value(detailRow("BR-1", 1, 1))};
    QVERIFY(NIZ2PDF(detailColumns(), rows, "Pregled", Value(true), {}, false, true));
    // The same title again: the earlier file is replaced and the same path is opened.
    QVERIFY(NIZ2PDF(detailColumns(), rows, "Pregled", Value(true), {}, false, true));
    QCOMPARE(box.opened.size(), size_t(2));
    QCOMPARE(box.opened[1], box.opened[0]);
    const QByteArray first = (box.tmp() + "Pregled.pdf").toUtf8();
    const int fd = ::open(first.constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    // A shared lock taken through holdFile stands for another program holding the file; it is kept
    // across the third call.
    QCOMPARE(platform::holdFile(fd, platform::LockKind::Shared), platform::LockResult::Ok);
    QVERIFY(NIZ2PDF(detailColumns(), rows, "Pregled", Value(true), {}, false, true));
    ::close(fd);
    // The third report takes Pregled2.pdf, the first free numbered name.
    QCOMPARE(QString::fromStdString(box.opened[2]), box.tmp() + "Pregled2.pdf");
    QCOMPARE(pdftest::pageCount(box.tmp() + "Pregled2.pdf"), 1);
}

// A title longer than a file name may be is cut as the workbook's name is: at most 200
// bytes, at a letter, before the extension; the report is written.
void TestNiz2Pdf::longTitlesAreCut_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("file");
    // 300 letters are cut to 200, plus .pdf.
    QTest::newRow("300 letters") << QString(300, 'x') << false << QString(200, 'x') + ".pdf";
    // 199 bytes, then a two-byte letter that would end past 200: cut before it.
    QTest::newRow("at a letter") << QString(198, 'a') + "+中文茶" << false
                                 << QString(198, 'a') + "+.pdf";
    // The 10-byte number and space plus 95 DJ pairs make exactly 200 bytes; the rest of the name,
    // times included, is dropped.
    QTest::newRow("company name of 190 bytes and the times")
        << QString("123456789 ") + QString(180, u'Ђ') + " 2024-01-01 00-00-00" << false
        << QString("123456789 ") + QString("DJ").repeated(95) + ".pdf";
    // The mark " (prekinut, nepotpun)" is 21 bytes, so 179 x's plus the mark make 200 bytes.
    QTest::newRow("stopped keeps its mark")
        << QString(300, 'x') << true << QString(200 - 21, 'x') + " (prekinut, nepotpun).pdf";
}

void TestNiz2Pdf::longTitlesAreCut() {
    QFETCH(QString, title);
    QFETCH(bool, stopped);
    QFETCH(QString, file);
    Sandbox box;
    const List rows{Value(detailRow("BR-1", 1, 1))};
    // stopped goes in as the last argument, as in stoppedRowsSaySo.
    QVERIFY(NIZ2PDF(detailColumns(), rows, title.toStdString(), Value(true), kHeading, false, true,
                    stopped));
    QVERIFY(box.messages.empty());
    const QString pdf = onlyPdf(box);
    // 200 bytes of name plus the four bytes of .pdf.
    QVERIFY(QFileInfo(pdf).fileName().toUtf8().size() <= 204);
    QCOMPARE(QFileInfo(pdf).fileName(), file);
    QCOMPARE(box.opened.size(), size_t(1));
    QVERIFY(textOf(box).contains("BR-1"));
}

void TestNiz2Pdf::unwritableFileIsReported() {
    Sandbox box;
    // 5000 rows, so that laying them out would take noticeable time.
    std::vector<List> rows(5000, detailRow("BR-1", 1, 1));
    // A TMP folder that is missing.
    QVERIFY(QDir(box.tmp()).removeRecursively());
    QElapsedTimer t;
    t.start();
    // The call fails because TMP/ is missing.
    QVERIFY(!NIZ2PDF(detailColumns(), rows, "Izveštaj", Value(true), kHeading, false, true));
    QVERIFY(t.elapsed() < 5000);   // the rows are not laid out for nothing
    QCOMPARE(box.messages.size(), size_t(1));
    // The message names the full path, with the title turned to ASCII: Izveštaj becomes Izvestaj.
    QVERIFY(QString::fromStdString(box.messages[0]).contains(box.tmp() + "Izvestaj.pdf"));
    QVERIFY(box.opened.empty());
}

void TestNiz2Pdf::cancelKeepsTheRowsWrittenSoFar() {
    Sandbox box;
    std::vector<List> rows;
    for (int i = 1; i <= 3000; ++i)
        rows.push_back(detailRow("BR-" + std::to_string(i), 1, 1));
    // Press "Prekid" once the box shows row 100 or later (it is redrawn every few rows).
    QTimer presser;
    // A zero interval fires whenever the event loop is idle, which includes the loop of the modal
    // box NIZ2PDF shows.
    presser.setInterval(0);
    QString shown;
    int pressedAt = 0;
    connect(&presser, &QTimer::timeout, [&] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w)
            return;
        const auto labels = w->findChildren<QLabel *>();
        if (labels.isEmpty())
            return;
        shown = labels[0]->text();
        // The label starts with the current row, before the slash: "     100/    3000" gives 100.
        const int row = shown.section('/', 0, 0).trimmed().toInt();
        // pressedAt stays 0 until the first press, so Prekid is clicked only once.
        if (row >= 100 && pressedAt == 0) {
            pressedAt = row;
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == "Prekid")
                    b->click();
        }
    });
    presser.start();
    QVERIFY(NIZ2PDF(detailColumns(), rows, "Prekinuto", Value(true), kHeading, false, true));
    presser.stop();
    // 17 characters: two numbers of eight places around the slash, as "/    3000" shows for the
    // total.
    QCOMPARE(shown.size(), 17);
    QVERIFY(shown.endsWith("/    3000"));
    QCOMPARE(box.opened.size(), size_t(1));
    const QString text = textOf(box);
    // The rows before the one shown when "Prekid" was pressed, and not one more.
    const int written = int(text.count(QRegularExpression("BR-\\d+")));
    QVERIFY(pressedAt >= 100);
    // Exactly the rows before pressedAt are printed; row pressedAt and every later row are not.
    QCOMPARE(written, pressedAt - 1);
    // \b keeps BR-100 from matching inside BR-1000.
    QVERIFY(!text.contains(QRegularExpression("BR-" + QString::number(pressedAt) + "\\b")));
    // \b keeps BR-1 from matching BR-10 and the numbers above it.
    QVERIFY(text.contains(QRegularExpression("BR-1\\b")));
    // It says so at its end and in its name.
    QVERIFY2(text.trimmed().endsWith(QString::fromUtf8(kStoppedLine)), qPrintable(text.right(300)));
    // The name is the title with kStoppedName before .pdf, and it is the only PDF in TMP/.
    QCOMPARE(QString::fromStdString(box.opened[0]),
             box.tmp() + "Prekinuto" + QString::fromUtf8(kStoppedName) + ".pdf");
    QCOMPARE(onlyPdf(box), QString::fromStdString(box.opened[0]));
}

// Rows stopped before they reached the writer: the same last line and name.
void TestNiz2Pdf::stoppedRowsSaySo() {
    Sandbox box;
    const List rows{Value(detailRow("BR-1", 1, 1))};
    // The last true says the rows were stopped before reaching the writer, yet every row given is
    // printed.
    QVERIFY(
        NIZ2PDF(detailColumns(), rows, "Detaljno XML", Value(true), kHeading, false, true, true));
    QCOMPARE(onlyPdf(box), box.tmp() + "Detaljno XML (prekinut, nepotpun).pdf");
    const QString text = textOf(box);
    QVERIFY(text.contains("BR-1"));
    QVERIFY(text.trimmed().endsWith(
        QString::fromUtf8("Izveštaj je prekinut (\"Prekid\") i nije potpun.")));
}

// A visible column of no width (or less) is refused with the column named; a hidden one
// does not matter; a column too narrow for its share still gets room.
void TestNiz2Pdf::columnsWithoutWidth_data() {
    // width goes into DUZ of the Artikal column; a string gives a text Value, a number a Value
    // with one decimal.
    QTest::addColumn<QVariant>("width");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("written");
    QTest::newRow("zero") << QVariant(0) << false << false;
    QTest::newRow("negative") << QVariant(-5) << false << false;
    QTest::newRow("not a number") << QVariant("x") << false << false;
    QTest::newRow("zero, hidden") << QVariant(0) << true << true;
    QTest::newRow("a sliver of the page") << QVariant(0.2) << false << true;
}

void TestNiz2Pdf::columnsWithoutWidth() {
    QFETCH(QVariant, width);
    QFETCH(bool, hidden);
    QFETCH(bool, written);
    Sandbox box;
    MyKOLONA_LIST cols = detailColumns();
    // Index 6 is Artikal; a text width is stored as a text Value, not as a number.
    cols[6].DUZ = width.typeId() == QMetaType::QString ? Value(width.toString().toStdString())
                                                       : Value(width.toDouble(), 1);
    if (hidden)
        cols[6].lVIDLJIVA = Value(false);
    const List rows{Value(detailRow("BR-1", 3, 2.5))};
    QCOMPARE(NIZ2PDF(cols, rows, "Sirina", Value(true), kHeading, false, true), written);
    // Refused: one message naming the column, nothing opened and no PDF left in TMP/.
    if (!written) {
        QCOMPARE(box.messages.size(), size_t(1));
        QVERIFY2(box.messages[0].find("Kolona \"Artikal\"") != std::string::npos,
                 box.messages[0].c_str());
        QVERIFY(box.opened.empty());
        QVERIFY(onlyPdf(box).isEmpty());
        return;
    }
    // Accepted, including a width of 0.2: no message, and the row is printed.
    QVERIFY(box.messages.empty());
    QVERIFY(textOf(box).contains("BR-1"));
}

// QTEST_MAIN creates a QApplication, which the modal box and the button click need.
QTEST_MAIN(TestNiz2Pdf)
#include "tst_niz2pdf.moc"
