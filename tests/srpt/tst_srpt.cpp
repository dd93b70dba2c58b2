/*
 * Tests the table layer of SRPT, which sets columns, cells, headers and frames through its STXT,
 * and checks both the builder's state and the PDF it writes. Each test builds a report with
 * Builder, then adds columns and cells, calls TableEnd and Exec(true), and inspects the result.
 * Checks on state read column edges, counters and the cursor nY straight from the report. Checks
 * on output use the pdftest helpers for extracted text, word boxes and rendered pixels. Layout
 * coordinates count from the page's paint rect, so pixel checks add origin() to them, and
 * thickness() sorts lines into none, thin and thick.
 */
#include <QtTest>

#include <map>

#include <QPrinter>
#include <QRegularExpression>

#include "helper_pdf.h"
#include "srpt/srpt.h"

using namespace veldra;
using pdftest::Sandbox;

// Lets Value be used as the type of a QTest data column.
Q_DECLARE_METATYPE(veldra::Value)

class TestSrpt : public QObject {
    Q_OBJECT
private slots:
    void leftSpace_data();
    void leftSpace();
    void columnEdgesAreNotScaled();
    void cellContentAndAlignment();
    void shortRowContinuesOnTheSameRow();
    void headerAndRowsAcrossPages();
    void frames_data();
    void frames();
    void tableWithoutCellsDrawsOnlyItsBottom();
    void secondTableStartsOnTheFirstsBottomLine();
    void frameLessTableClearsPageBreakFlag();
    void extraHeaderReplacesTheStandardOne();
    void rowsAtThePageBottom_data();
    void rowsAtThePageBottom();
    void rowTallerThanAPageIsSplitLineByLine();
    void linesAreDrawnOverTheFills();
    void longWordsAndWideHeadsStayInTheirColumns();
    void longWordsBreakAtSoundPlaces_data();
    void longWordsBreakAtSoundPlaces();
    void wideNumbersAreSetSmaller_data();
    void wideNumbersAreSetSmaller();
};

namespace {

// Members are initialised in declaration order: box must exist before file takes box.tmp(), and
// file before rpt is built from it.
struct Builder {
    Sandbox box;
    QString file;
    SRPT rpt;
    explicit Builder(const QString &name = "t.pdf")
        : file(box.tmp() + name), rpt(file.toStdString()) {
        rpt.PageMargins(5, 5, 5, 5, "mm");
        rpt.DefaultFontName("Arial");
        rpt.DefaultFontSize(10);
    }
    STXT &st() { return rpt.oSTXT; }
    // Page-rect origin in pixels of a page rendered at the device's resolution.
    QPoint origin() const {
        // Page-rect top-left in printer pixels; tests add layout coordinates such as nY and
        // nPAGE_W to it to find pixels in an image rendered at the printer's resolution.
        const QPrinter &p = *rpt.oSTXT.oPRN;
        return p.pageLayout().paintRectPixels(p.resolution()).topLeft();
    }
    QImage page(int n = 1) {
        QImage img = pdftest::render(file, n, st().oPRN->resolution());
        // When VELDRA_KEEP_PNG is set, its value is used as a directory and each rendered page is
        // saved there as function-tag-page.png.
        if (qEnvironmentVariableIsSet("VELDRA_KEEP_PNG"))
            img.save(QString("%1/%2-%3-%4.png")
                         .arg(qEnvironmentVariable("VELDRA_KEEP_PNG"), QTest::currentTestFunction(),
                              QTest::currentDataTag() ? QTest::currentDataTag() : "")
                         .arg(n));
        return img;
    }
};

// Consecutive dark pixels through (x, y) along one direction.
int thickness(const QImage &img, int x, int y, bool vertical) {
    // Counts the dark pixels in the 13 positions from -6 to +6 around the point, so the result
    // runs from 0 to 13; with vertical set it measures a horizontal line's thickness.
    int n = 0;
    for (int d = -6; d <= 6; ++d)
        n += pdftest::dark(img, vertical ? x : x + d, vertical ? y + d : y) ? 1 : 0;
    return n;
}

}   // namespace

void TestSrpt::leftSpace_data() {
    QTest::addColumn<Value>("left");
    // A leading '%' in expected means a percent of the page width; any other text is the exact
    // number INIT_X1 must give.
    QTest::addColumn<QString>("expected");
    // No value, zero and blank text all give a left space of 0.
    QTest::newRow("absent") << Value() << "0";
    QTest::newRow("zero") << Value(0) << "0";
    QTest::newRow("blank text") << Value("  ") << "0";
    QTest::newRow("number") << Value(15) << "15";
    QTest::newRow("percent") << Value("10%") << "%10";
    // 10 mm at 72 units per inch is 10 / 25.4 × 72 ≈ 28.346.
    QTest::newRow("millimetres") << Value("10mm") << "28.346";
    // Numeric text is read as a number, like Value(15).
    QTest::newRow("other text") << Value("33") << "33";
}

void TestSrpt::leftSpace() {
    QFETCH(Value, left);
    QFETCH(QString, expected);
    Builder b;
    b.rpt.TableBegin();
    b.rpt.TableSpaceLeft(left);
    // For example "%10" becomes nPAGE_W × 10 / 100.
    const double want = expected.startsWith('%') ? b.st().nPAGE_W * expected.mid(1).toDouble() / 100
                                                 : expected.toDouble();
    QCOMPARE(b.rpt.INIT_X1(), want);
}

// Columns are placed one after another from the left space, each x2 being the previous x2 plus the
// column's own width, whatever the widths add up to; nothing is stretched to fit the page.
void TestSrpt::columnEdgesAreNotScaled() {
    Builder b;
    b.rpt.TableBegin();
    b.rpt.TableSpaceLeft(Value(10));
    // Widths given as a number, a percent of page width, millimetres through
    // ColumnBegin/ColumnEnd, and numeric text.
    b.rpt.AddColumn(Value("A"), Value(100));
    b.rpt.AddColumn(Value("B"), Value("10%"));
    b.rpt.ColumnBegin();
    b.rpt.ColumnHead(Value("C"));
    b.rpt.ColumnWidth(Value("20mm"));
    b.rpt.ColumnAlign("R");
    b.rpt.ColumnEnd();
    b.rpt.AddColumn(Value("D"), Value("50"));
    b.rpt.ODREDI_X12_ZAGLAVLJA();
    const double w = b.st().nPAGE_W;
    const auto &k = b.rpt.aKOLONE;
    QCOMPARE(k.size(), size_t(4));
    QCOMPARE(k[0].x1, 10.0);
    QCOMPARE(k[0].x2, 110.0);
    // 10% of the page width on top of 110.
    QCOMPARE(k[1].x2, 110 + w / 10);
    // 20 mm is 56.692 units, twice the 10 mm of the left-space test.
    QCOMPARE(k[2].x2, 110 + w / 10 + 56.692);
    QCOMPARE(k[2].align, std::string("R"));
    QCOMPARE(k[3].x2, 110 + w / 10 + 56.692 + 50);
    // A column with a heading marks the table as having a header.
    QVERIFY(b.rpt.lTAB_IMA_ZAGLAVLJE);
}

void TestSrpt::cellContentAndAlignment() {
    Builder b;
    b.rpt.TableBegin();
    b.rpt.TableFrame("SINGLE");
    // Four equal columns of 25%, so each edge lies at a whole number of quarters of the page
    // width.
    b.rpt.AddColumn(Value("Tekst"), Value("25%"));
    b.rpt.AddColumn(Value("Slika"), Value("25%"), "R");
    // A head given by a callback, right alignment for the data and "C" for the head.
    b.rpt.AddColumn(Value(Callback([](List &) { return Value("Iznos"); })), Value("25%"), "R", "C");
    b.rpt.AddColumn(Value("Obican"), Value("25%"), "R");
    b.rpt.AddCell(Value(Callback([](List &) { return Value("iz povratnog poziva"); })));
    // A picture path that does not exist, in the fourth argument.
    b.rpt.AddCell(Value(), Value(), Value(), Value(std::string("/nema/slike.png")));
    // A number with two decimals and a picture; it must come out as "1.234,50".
    b.rpt.AddCell(Value(), Value(), Value(1234.5, 2), Value(), Value("@EZ 9,999.99"));
    // The cell's "L" with no picture; the number comes out as "1234.50".
    b.rpt.AddCell(Value(), Value("L"), Value(1234.5, 2));
    QVERIFY(b.rpt.Exec(true));
    const QString text = pdftest::layoutText(b.file);
    QVERIFY2(text.contains("iz povratnog poziva"), qPrintable(text));
    QVERIFY(text.contains("Iznos"));
    // With a picture: its marks; without: the plain form, leading blanks removed.
    QVERIFY(text.contains("1.234,50"));
    QVERIFY(text.contains("1234.50"));
    // Layout units become points through the printer resolution; word boxes are in points.
    const double toPt = 72.0 / b.st().oPRN->resolution();
    const double left = b.st().oPRN->pageLayout().paintRectPoints().left();
    // A quarter of the page width in points: the third column ends at 3 quarters, and its head's
    // centre lies at 2.5.
    const double quarter = b.st().nPAGE_W / 4 * toPt;
    for (const auto &w : pdftest::words(b.file)) {
        if (w.text == "1.234,50")   // the column's "R": against the column's right edge
            QVERIFY(qAbs(w.xMax - (left + 3 * quarter)) < 3);
        if (w.text == "1234.50")   // the cell's "L" wins over the column's
            QVERIFY(qAbs(w.xMin - (left + 3 * quarter)) < 3);
        if (w.text == "Iznos")   // head alignment "C"
            QVERIFY(qAbs((w.xMin + w.xMax) / 2 - (left + 2.5 * quarter)) < 3);
    }
}

// Three columns, then four cells: the third cell fills the row, and the fourth starts the next
// one.
void TestSrpt::shortRowContinuesOnTheSameRow() {
    Builder b;
    b.rpt.TableBegin();
    b.rpt.AddColumn(Value(), Value(100));
    b.rpt.AddColumn(Value(), Value(100));
    b.rpt.AddColumn(Value(), Value(100));
    b.rpt.AddCell(Value("a1"));
    b.rpt.AddCell(Value("a2"));
    // After two cells the column counter points at the third column.
    QCOMPARE(b.rpt.nBROJAC_KOLONA, 3);
    b.rpt.AddCell(Value("a3"));
    // Filling the last column resets the column counter to 1.
    QCOMPARE(b.rpt.nBROJAC_KOLONA, 1);
    QCOMPARE(b.rpt.nBROJAC_REDOVA, 1);
    b.rpt.AddCell(Value("b1"));
    QCOMPARE(b.rpt.nBROJAC_REDOVA, 2);
    // TableEnd with only b1 in the second row; the rest of that row stays empty.
    b.rpt.TableEnd();
    QVERIFY(b.rpt.Exec(true));
    const QStringList lines = pdftest::layoutText(b.file).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 2);
    QVERIFY(QRegularExpression("a1\\s+a2\\s+a3").match(lines[0]).hasMatch());
    QVERIFY(lines[1].trimmed() == "b1");
}

void TestSrpt::headerAndRowsAcrossPages() {
    Builder b;
    b.rpt.TableBegin();
    b.rpt.TableFrame("SINGLE");
    b.rpt.TableFrameSingleWidth(0.4);
    // A three-line head, so each page's heading row is taller than a data row.
    b.rpt.AddColumn(Value("Redni\nbroj\nstavke"), Value("20%"), "R");
    b.rpt.AddColumn(Value("Naziv"), Value("30%"));
    const int rows = 150;
    for (int i = 1; i <= rows; ++i) {
        b.rpt.AddCell(Value("R" + std::to_string(i)));
        b.rpt.AddCell(Value("stavka " + std::to_string(i)));
    }
    b.rpt.TableEnd();
    // The cursor after TableEnd is where the last page's bottom line must lie.
    const double bottom = b.st().nY;
    // TableEnd leaves nPRETH_TEXT_H at 0.
    QCOMPARE(b.st().nPRETH_TEXT_H, 0.0);
    QVERIFY(b.rpt.Exec(true));

    const int pages = pdftest::pageCount(b.file);
    QVERIFY(pages >= 3);
    QString all;
    for (int p = 1; p <= pages; ++p)
        all += pdftest::layoutText(b.file, p);
    // Each row exactly once; the column headings at the top of every page.
    for (int i = 1; i <= rows; ++i)
        QVERIFY2(all.count(QRegularExpression(QString("R%1(?!\\d)").arg(i))) == 1,
                 qPrintable(QString("R%1 in:\n%2").arg(i).arg(all.left(600))));
    // "stavke" occurs only in the head, so it appears once per page when the heading is repeated
    // on each page.
    QCOMPARE(all.count("stavke"), pages);
    for (int p = 1; p <= pages; ++p)
        QVERIFY(QRegularExpression("^\\s*Redni\\s*\\n\\s*broj.*\\n\\s*stavke")
                    .match(pdftest::layoutText(b.file, p))
                    .hasMatch());

    // Page 2 begins with the headings' top border at the page rect's top; horizontal lines
    // run to the page rect's right edge although the columns cover half of it.
    const QImage p2 = b.page(2);
    const QPoint o = b.origin();
    // Three pixels inside the page rect's right edge, far past the columns, which end at half the
    // page width.
    const int right = o.x() + int(b.st().nPAGE_W) - 3;
    QVERIFY(thickness(p2, right, o.y(), true) >= 1);
    QVERIFY(thickness(p2, o.x() + int(b.st().nPAGE_W * 0.75), o.y(), true) >= 1);
    // Last page: the bottom line lies at the cursor the table left.
    const QImage last = b.page(pages);
    QVERIFY(thickness(last, right, o.y() + int(bottom), true) >= 1);
    // 20 pixels below the bottom line there must be no ink.
    QVERIFY(thickness(last, right, o.y() + int(bottom) + 20, true) == 0);
}

// Line widths by frame: single width 1, outer width 4.
void TestSrpt::frames_data() {
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("strongH");   // top, under header, bottom
    QTest::addColumn<int>("normalH");   // between rows
    QTest::addColumn<int>("headerV");   // header verticals
    QTest::addColumn<int>("firstV");    // data row, first column's left
    QTest::addColumn<int>("innerV");    // data row, other columns' left
    QTest::addColumn<int>("rightV");    // right border
    // 0 = none, 1 = thin, 4 = thick
    QTest::newRow("none") << "" << 0 << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("single") << "SINGLE" << 1 << 1 << 1 << 1 << 1 << 1;
    // OUTER draws the outer border, the line under the header and the header's verticals thick,
    // and the lines inside the body thin.
    QTest::newRow("outer") << "OUTER" << 4 << 1 << 4 << 4 << 1 << 4;
    // An unknown frame name is drawn like SINGLE.
    QTest::newRow("other") << "DOUBLE" << 1 << 1 << 1 << 1 << 1 << 1;
}

void TestSrpt::frames() {
    QFETCH(QString, frame);
    QFETCH(int, strongH);
    QFETCH(int, normalH);
    QFETCH(int, headerV);
    QFETCH(int, firstV);
    QFETCH(int, innerV);
    QFETCH(int, rightV);
    Builder b;
    b.rpt.TableBegin();
    b.rpt.TableFrame(frame.toStdString());
    // Thin lines are 1 and thick ones 4 wide, which expect below sorts as 1 to 2 pixels or at
    // least 3.
    b.rpt.TableFrameSingleWidth(1);
    b.rpt.TableFrameOuterWidth(4);
    b.rpt.TableSpaceLeft(Value(40));
    // With left space 40 the column edges lie at 40, 240 and 440.
    b.rpt.AddColumn(Value("Prva"), Value(200), "L", "C");
    b.rpt.AddColumn(Value("Druga"), Value(200), "L", "C");
    const double top = b.st().nY;
    double header = 0, row1 = 0;
    for (int i = 0; i < 3; ++i) {
        // Centred, so that no glyph touches the column edges.
        b.rpt.AddCell(Value("x"), Value("C"));
        b.rpt.AddCell(Value("y"), Value("C"));
        if (i == 0)
            header = b.st().nY;   // the header row is drawn with the first row
        if (i == 1)
            row1 = b.st().nY;
    }
    b.rpt.TableEnd();
    const double bottom = b.st().nY;
    QVERIFY(b.rpt.Exec(true));
    const QImage img = b.page();
    const QPoint o = b.origin();
    // Five pixels inside the page rect, right of both columns, so only horizontal lines are met
    // there.
    const int farX = o.x() + int(b.st().nPAGE_W) - 5;   // right of the columns, no text
    // 0 means no dark pixel, 1 means one or two, anything larger means at least three.
    auto expect = [](int got, int want) {
        if (want == 0)
            return got == 0;
        if (want == 1)
            return got >= 1 && got <= 2;
        return got >= 3;
    };
    // Verticals are measured halfway down the header, and 4 pixels above row1's line, inside a
    // data row.
    const int headerMid = o.y() + int((top + header) / 2);
    const int rowMid = o.y() + int(row1) - 4;
    QVERIFY2(expect(thickness(img, farX, o.y() + int(top), true), strongH), "top border");
    QVERIFY2(expect(thickness(img, farX, o.y() + int(header), true), strongH), "under header");
    QVERIFY2(expect(thickness(img, farX, o.y() + int(row1), true), normalH), "between rows");
    QVERIFY2(expect(thickness(img, farX, o.y() + int(bottom), true), strongH), "bottom");
    QVERIFY2(expect(thickness(img, o.x() + 240, headerMid, false), headerV), "header vertical");
    QVERIFY2(expect(thickness(img, o.x() + 40, rowMid, false), firstV), "first left");
    QVERIFY2(expect(thickness(img, o.x() + 240, rowMid, false), innerV), "inner left");
    QVERIFY2(expect(thickness(img, o.x() + 440, rowMid, false), rightV), "right border");
    // Nothing left of the left space.
    QCOMPARE(thickness(img, o.x() + 20, o.y() + int(bottom), true), 0);
}

void TestSrpt::tableWithoutCellsDrawsOnlyItsBottom() {
    Builder b;
    // The cursor is set to 100 after an element is begun, so the table starts at y 100.
    b.st().BeginElement("LINE");
    b.st().nY = 100;
    b.rpt.TableBegin();
    b.rpt.TableFrame("SINGLE");
    b.rpt.AddColumn(Value("Naslov"), Value("50%"));
    b.rpt.TableEnd();
    // A table with no cells does not move the cursor.
    QCOMPARE(b.st().nY, 100.0);
    QVERIFY(b.rpt.Exec(true));
    // With no data row the column heads are not printed.
    QVERIFY(!pdftest::layoutText(b.file).contains("Naslov"));
    const QImage img = b.page();
    const QPoint o = b.origin();
    // The bottom line is at y 100, and nothing is drawn 10 pixels above it.
    QVERIFY(thickness(img, o.x() + 300, o.y() + 100, true) >= 1);
    QCOMPARE(thickness(img, o.x() + 300, o.y() + 90, true), 0);
}

void TestSrpt::secondTableStartsOnTheFirstsBottomLine() {
    Builder b;
    b.rpt.TableBegin();
    b.rpt.TableFrame("SINGLE");
    b.rpt.AddColumn(Value(), Value("100%"));
    b.rpt.AddCell(Value("prvi"));
    b.rpt.TableEnd();
    const double firstBottom = b.st().nY;
    QVERIFY(firstBottom > 0);
    b.rpt.TableBegin();
    b.rpt.TableFrame("SINGLE");
    b.rpt.AddColumn(Value("Drugi"), Value("100%"));
    b.rpt.AddCell(Value("drugi"));
    // The cursor gain after the second table's first cell, used below as the height of its header
    // row.
    const double headerH = b.st().nY - firstBottom;
    QVERIFY(headerH > 0);
    b.rpt.TableEnd();
    QVERIFY(b.rpt.Exec(true));
    const QString text = pdftest::layoutText(b.file);
    QVERIFY(QRegularExpression("prvi\\s*\\n\\s*Drugi\\s*\\n\\s*drugi").match(text).hasMatch());
    // The second header row lies between the first table's bottom line and one row below it.
    const double toPt = 72.0 / b.st().oPRN->resolution();
    const double top = b.st().oPRN->pageLayout().paintRectPoints().top();
    bool seen = false;
    for (const auto &w : pdftest::words(b.file)) {
        if (w.text != "Drugi")
            continue;
        seen = true;
        // The second head must lie between the first table's bottom line and that height below it,
        // within half a point, in page points.
        QVERIFY(w.yMin >= top + firstBottom * toPt - 0.5);
        QVERIFY(w.yMax <= top + (firstBottom + headerH) * toPt + 0.5);
    }
    QVERIFY(seen);
}

void TestSrpt::frameLessTableClearsPageBreakFlag() {
    Builder b;
    b.rpt.TableBegin();
    b.rpt.AddColumn(Value(), Value("100%"));
    int breaks = 0;
    for (int i = 0; i < 120; ++i) {
        b.rpt.AddCell(Value("red " + std::to_string(i)));
        // The flag counts only when this cell caused the page break, so the sum must equal pages
        // minus one.
        breaks += b.st().lSKOCIO_NA_NOVU_STRANU ? 1 : 0;   // set by this row's break only
    }
    b.rpt.TableEnd();
    QCOMPARE(breaks, b.st().pageCount() - 1);
    // TableEnd clears the flag.
    QVERIFY(!b.st().lSKOCIO_NA_NOVU_STRANU);
    QVERIFY(b.st().pageCount() >= 2);
    QVERIFY(b.rpt.Exec(true));
    // 120 rows fill two pages, so the last one lands on page 2.
    QVERIFY(pdftest::layoutText(b.file, 2).contains("red 119"));
}

void TestSrpt::extraHeaderReplacesTheStandardOne() {
    Builder b;
    b.rpt.TableBegin();
    b.rpt.TableFrame("SINGLE");
    int calls = 0;
    // The callback draws its own header through the report's STXT; the column heads are then never
    // drawn.
    b.rpt.TableExtraHeader([&](SRPT &r) {
        ++calls;
        STXT &s = r.oSTXT;
        s.BeginElement("TEXT");
        s.Text("Posebno zaglavlje");
        s.Align("C");
        s.EndElement();
        s.NewRow();
    });
    // Setting the extra header alone marks the table as having a header, before any column exists.
    QVERIFY(b.rpt.lTAB_IMA_ZAGLAVLJE);
    b.rpt.AddColumn(Value("Ne crta se"), Value(150));
    b.rpt.AddColumn(Value(), Value(150));
    b.rpt.AddCell(Value("a"));
    // Edges at 0, 150 and 300, because the left space defaults to 0.
    QCOMPARE(b.rpt.aKOLONE[1].x2, 300.0);
    b.rpt.AddCell(Value("b"));
    // The second cell completes the first row, which draws the extra header once.
    QCOMPARE(calls, 1);   // drawn with the first row
    b.rpt.AddCell(Value("c"));
    // Later rows on the same page do not call it again.
    QCOMPARE(calls, 1);
    b.rpt.TableEnd();
    QVERIFY(b.rpt.Exec(true));
    const QString text = pdftest::layoutText(b.file);
    QVERIFY(text.contains("Posebno zaglavlje"));
    QVERIFY(!text.contains("Ne crta se"));
}

// A row that ends exactly at the page bottom stays; one unit lower it moves to the next
// page, under the column headings, whole.
void TestSrpt::rowsAtThePageBottom_data() {
    // 0 places the last row's end exactly on the page bottom; 1 places it one unit below.
    QTest::addColumn<int>("lower");   // units the table starts below the exact fit
    QTest::addColumn<int>("lines");   // lines of the last row
    QTest::newRow("one line, exactly") << 0 << 1;
    QTest::newRow("one line, one unit past") << 1 << 1;
    QTest::newRow("three lines, exactly") << 0 << 3;
    QTest::newRow("three lines, one unit past") << 1 << 3;
}

void TestSrpt::rowsAtThePageBottom() {
    QFETCH(int, lower);
    QFETCH(int, lines);
    Builder b;
    b.rpt.TableBegin();
    b.rpt.TableFrame("SINGLE");
    b.rpt.AddColumn(Value("Naslov"), Value("40%"));
    b.rpt.AddColumn(Value("Iznos"), Value("20%"), "R");
    // Column edges are fixed here so the header height and the region heights below can be
    // measured before any cell.
    b.rpt.ODREDI_X12_ZAGLAVLJA();
    const double header = b.rpt.standardHeaderHeight();
    std::string last = "kraj 1";
    for (int i = 2; i <= lines; ++i)
        last += "\nkraj " + std::to_string(i);
    const SRPT::Column &c = b.rpt.aKOLONE[0];
    const double one = b.st().RegionHeight("red", c.x1, c.x2);
    const double tall = b.st().RegionHeight(last, c.x1, c.x2);
    // A row of n lines must be close to n times one line's height.
    QVERIFY(one > 0 && tall >= lines * one - 1);
    // Four one-line rows and the last row end exactly at the bottom when lower is 0.
    b.st().NewRow(Value(Number{b.st().nPAGE_H - header - 4 * one - tall + lower, 0}), "A");
    for (int i = 1; i <= 4; ++i) {
        b.rpt.AddCell(Value("red " + std::to_string(i)));
        b.rpt.AddCell(Value("1,00"));
    }
    b.rpt.AddCell(Value(last));
    b.rpt.AddCell(Value("99,99"));
    b.rpt.TableEnd();
    QVERIFY(b.rpt.Exec(true));
    // One unit past the bottom moves the last row to a second page.
    QCOMPARE(b.st().pageCount(), lower == 0 ? 1 : 2);
    const QString p1 = pdftest::layoutText(b.file, 1);
    QVERIFY(p1.contains("red 4"));
    if (lower == 0) {
        // An exact fit leaves the cursor on the page bottom.
        QCOMPARE(b.st().nY, b.st().nPAGE_H);
        QVERIFY(p1.contains("99,99") && p1.contains("kraj " + QString::number(lines)));
    } else {
        QVERIFY(!p1.contains("kraj") && !p1.contains("99,99"));
        const QString p2 = pdftest::layoutText(b.file, 2);
        // On the new page the column heads come first.
        QVERIFY2(QRegularExpression("^\\s*Naslov\\s+Iznos").match(p2).hasMatch(), qPrintable(p2));
        for (int i = 1; i <= lines; ++i)
            QVERIFY(p2.contains("kraj " + QString::number(i)));
        QVERIFY(p2.contains("99,99"));
        // The row left on page 1 keeps its line underneath.
        const int under = b.origin().y() + int(b.st().nPAGE_H - tall + lower);
        QVERIFY(thickness(b.page(1), b.origin().x() + 100, under, true) >= 1);
    }
    // Nothing below the page rect's bottom on any page.
    const double bottomPt = (b.origin().y() + b.st().nPAGE_H) * 72.0 / 96 + 0.5;
    for (const auto &w : pdftest::words(b.file))
        QVERIFY2(w.yMax <= bottomPt, qPrintable(w.text));
}

// A row taller than a page is drawn line by line over the pages it needs, each page under
// the headings; no line is lost or drawn twice.
void TestSrpt::rowTallerThanAPageIsSplitLineByLine() {
    Builder b;
    b.rpt.TableBegin();
    b.rpt.TableFrame("SINGLE");
    b.rpt.AddColumn(Value("Artikal"), Value("30%"));
    b.rpt.AddColumn(Value("Iznos"), Value("20%"), "R");
    b.rpt.AddCell(Value("prvi"));
    b.rpt.AddCell(Value("1,00"));
    std::string tall;
    for (int i = 1; i <= 150; ++i)
        tall += (i > 1 ? "\n" : "") + std::string("linija ") + std::to_string(i);
    b.rpt.AddCell(Value(tall));
    b.rpt.AddCell(Value("123,45"));
    b.rpt.AddCell(Value("posle"));
    b.rpt.AddCell(Value("2,00"));
    b.rpt.TableEnd();
    QVERIFY(b.rpt.Exec(true));
    const int pages = pdftest::pageCount(b.file);
    QVERIFY(pages >= 3);
    QString all;
    for (int p = 1; p <= pages; ++p) {
        const QString t = pdftest::layoutText(b.file, p);
        // Every page, including those that continue the tall row, starts with the column heads.
        QVERIFY2(QRegularExpression("^\\s*Artikal\\s+Iznos").match(t).hasMatch(), qPrintable(t));
        all += t;
    }
    // Each line is drawn exactly once over all pages; the lookahead keeps "linija 1" from matching
    // "linija 10".
    for (int i = 1; i <= 150; ++i)
        QVERIFY2(all.count(QRegularExpression(QString("linija %1(?!\\d)").arg(i))) == 1,
                 qPrintable(QString("linija %1").arg(i)));
    // The other cell of the tall row is drawn only once, not on every page of the row.
    QCOMPARE(all.count("123,45"), 1);
    QCOMPARE(all.count("posle"), 1);
    const double bottomPt = (b.origin().y() + b.st().nPAGE_H) * 72.0 / 96 + 0.5;
    for (const auto &w : pdftest::words(b.file))
        QVERIFY2(w.yMax <= bottomPt, qPrintable(w.text));
}

// The line under the header and the lines between rows stay visible over filled cells.
void TestSrpt::linesAreDrawnOverTheFills() {
    Builder b;
    b.rpt.TableBegin();
    b.rpt.TableFrame("SINGLE");
    b.rpt.TableFrameSingleWidth(0.4);
    b.rpt.AddColumn(Value("Prva"), Value(200));
    b.rpt.AddColumn(Value("Druga"), Value(200));
    std::vector<double> tops;
    // Each row's first cell is filled yellow through the ninth argument; the second keeps the
    // default white.
    for (int i = 0; i < 3; ++i) {
        b.rpt.AddCell(Value("x"), Value(), Value(), Value(), Value(), Value(), Value(), Value(),
                      Value(int(Qt::yellow)));
        b.rpt.AddCell(Value("y"));   // white, the default fill
        tops.push_back(b.st().nY);
    }
    b.rpt.TableEnd();
    QVERIFY(b.rpt.Exec(true));
    const QImage img = b.page();
    const QPoint o = b.origin();
    for (double y : tops) {
        // 100 lies in the yellow first column (0 to 200) and 300 in the white second one (200 to
        // 400).
        for (int x : {100, 300})   // inside the yellow and the white cell
            QVERIFY2(thickness(img, o.x() + x, o.y() + int(y), true) >= 1,
                     qPrintable(QString("line at y %1, x %2").arg(y).arg(x)));
    }
}

// A word longer than its column is broken inside it, and a head wider than its column is
// set smaller: no text past the column's right edge.
void TestSrpt::longWordsAndWideHeadsStayInTheirColumns() {
    Builder b;
    b.rpt.TableBegin();
    b.rpt.TableFrame("SINGLE");
    // Edges at 0, 120, 142 and 242; the 22-wide middle column is too narrow for its head "Porez"
    // at full size.
    b.rpt.AddColumn(Value("Naziv"), Value(120));
    b.rpt.AddColumn(Value("Porez"), Value(22));
    b.rpt.AddColumn(Value("Iznos"), Value(100), "R");
    const std::string code = "SIFRA-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJ";
    b.rpt.AddCell(Value(code));
    b.rpt.AddCell(Value("Đ"));
    b.rpt.AddCell(Value("5,00"));
    b.rpt.TableEnd();
    QVERIFY(b.rpt.Exec(true));
    // k turns pixels at 96 per inch into points.
    const double k = 72.0 / 96, left = b.origin().x() * k;
    QString joined;
    for (const auto &w : pdftest::words(b.file)) {
        // Words starting in the first column must end at its right edge, within 0.75 point, and
        // their pieces joined must equal the code, so the breaks lose or add no character.
        if (w.xMin < left + 120 * k - 1) {
            QVERIFY2(w.xMax <= left + 120 * k + 0.75, qPrintable(w.text));
            if (w.text != "Naziv")
                joined += w.text;
        } else if (w.xMin < left + 142 * k - 1) {
            QVERIFY2(w.xMax <= left + 142 * k + 0.75, qPrintable(w.text));
        }
    }
    QCOMPARE(joined, QString::fromStdString(code));
    QVERIFY(pdftest::layoutText(b.file).contains("Porez"));
}

namespace {

// The lines of a document's first page as poppler reads them: the words of a line (same top)
// joined by a blank, lines from the top.
QStringList paperLines(const QString &file) {
    // std::map keeps the keys ascending, so lines come out from the top of the page down.
    std::map<long, std::vector<pdftest::Word>> byTop;
    for (const auto &w : pdftest::words(file))
        if (w.page == 1)
            byTop[std::lround(w.yMin)].push_back(w);
    QStringList lines;
    for (auto &[top, ws] : byTop) {
        std::sort(ws.begin(), ws.end(),
                  [](const auto &a, const auto &b) { return a.xMin < b.xMin; });
        QStringList texts;
        for (const auto &w : ws)
            texts << w.text;
        lines << texts.join(' ');
    }
    return lines;
}

}   // namespace

// A column just wide enough for `widest`: the text breaks after a blank, hyphen, slash or dot
// that fits, inside letters only where the word has none, never inside a number.
void TestSrpt::longWordsBreakAtSoundPlaces_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("widest");
    QTest::addColumn<QStringList>("lines");
    // A code of letters and digits with two hyphens and a six-digit counter at its end.
    const QString number = "AB12CD34-AB12CD34-100102";
    // A hyphen before digits is no break for the layout's own rules, so the counter goes
    // down with the code before it: two lines, broken at a hyphen, the counter whole.
    QTest::newRow("invoice number at a hyphen")
        << number << "AB12CD34-AB12CD34-" << QStringList{"AB12CD34-", "AB12CD34-100102"};
    // Room for part of the counter is still no reason to break inside it.
    QTest::newRow("six-digit counter kept whole")
        << number << "AB12CD34-AB12CD34-1001" << QStringList{"AB12CD34-", "AB12CD34-100102"};
    // When the second hyphen no longer fits, the break falls at the first one.
    QTest::newRow("first hyphen when the second does not fit")
        << number << "AB12CD34-AB12" << QStringList{"AB12CD34-", "AB12CD34-", "100102"};
    QTest::newRow("slash") << "Hleb/kifla/mleko"
                           << "Hleb/kifla/" << QStringList{"Hleb/kifla/", "mleko"};
    QTest::newRow("dot") << "www.primer.rs"
                         << "www.primer." << QStringList{"www.primer.", "rs"};
    QTest::newRow("hyphen in a name") << "Čokolada-tamna"
                                      << "Čokolada-" << QStringList{"Čokolada-", "tamna"};
    QTest::newRow("blanks") << "Hleb beli pšenični"
                            << "Hleb beli" << QStringList{"Hleb beli", "pšenični"};
    // Digits go to the next line whole when they follow a blank.
    QTest::newRow("digits after a blank") << "Hleb 1234567"
                                          << "1234567" << QStringList{"Hleb", "1234567"};
    QTest::newRow("a sign stays with its number")
        << "Iznos -1234567,89"
        << "-1234567,89" << QStringList{"Iznos", "-1234567,89"};
    QTest::newRow("points inside a number")
        << "Cena 1.234.567,89"
        << "1.234.567,89" << QStringList{"Cena", "1.234.567,89"};
    QTest::newRow("a date") << "Datum 01.02.2024"
                            << "01.02.2024" << QStringList{"Datum", "01.02.2024"};
    // Letters and digits are split where the digits begin, not inside either of them.
    QTest::newRow("letters before digits") << "ABCD12345678"
                                           << "12345678" << QStringList{"ABCD", "12345678"};
    // With no blank, hyphen, slash or dot to break after, the word breaks between letters wherever
    // the column is full.
    QTest::newRow("a word without marks breaks at letters")
        << "Đurđevdanska 12"
        << "Đurđevdans" << QStringList{"Đurđevdans", "ka 12"};
    QTest::newRow("Cyrillic word at letters") << "Ђурђевданска"
                                              << "Ђурђевдан" << QStringList{"Ђурђевдан", "ска"};
}

void TestSrpt::longWordsBreakAtSoundPlaces() {
    QFETCH(QString, text);
    QFETCH(QString, widest);
    QFETCH(QStringList, lines);
    Builder b;
    // The column is 2 units wider than widest, so widest fits and the whole text must not.
    const double width = b.st().NaturalWidth(widest.toStdString()) + 2;
    QVERIFY(b.st().NaturalWidth(text.toStdString()) > width);
    b.rpt.TableBegin();
    // The width as a number with no decimals, the form AddColumn takes for a plain width.
    b.rpt.AddColumn(Value(), Value(width, 0));
    b.rpt.AddCell(Value(text.toStdString()));
    b.rpt.TableEnd();
    QVERIFY(b.rpt.Exec(true));
    QCOMPARE(paperLines(b.file), lines);
    // The lines the builder splits a row by (over pages) are the lines drawn.
    std::vector<std::string> split = b.st().RegionLines(text.toStdString(), 0, width);
    QStringList trimmed;
    for (const std::string &l : split)
        trimmed << QString::fromStdString(l).trimmed();
    QCOMPARE(trimmed, lines);
}

// A figure wider than its column is set smaller and stays one word inside the column.
void TestSrpt::wideNumbersAreSetSmaller_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("width");
    // Each row's figure is wider than its column at the normal size.
    QTest::newRow("fifteen digits") << "-1234567890123,45" << 90.0;
    QTest::newRow("grouped") << "1.234.567.890.123,45" << 90.0;
    QTest::newRow("after a word") << "Ukupno 99999999999,99" << 70.0;
    QTest::newRow("digits only") << "123456789012345678901234" << 120.0;
}

void TestSrpt::wideNumbersAreSetSmaller() {
    QFETCH(QString, text);
    QFETCH(double, width);
    Builder b;
    b.rpt.TableBegin();
    b.rpt.TableFrame("SINGLE");
    // A right-aligned column of the given width, followed by a narrow one.
    b.rpt.AddColumn(Value("Iznos"), Value(width, 0), "R");
    b.rpt.AddColumn(Value("Porez"), Value(40));
    b.rpt.AddCell(Value(text.toStdString()));
    b.rpt.AddCell(Value("Đ"));
    b.rpt.TableEnd();
    QVERIFY(b.rpt.Exec(true));
    // The figure is the last blank-separated part, since "after a word" starts with a word.
    const QString number = text.section(' ', -1);
    const double k = 72.0 / 96, left = b.origin().x() * k;
    int found = 0;
    for (const auto &w : pdftest::words(b.file)) {
        if (w.text == number) {
            ++found;
            // The figure must lie between the column's left and right edges in points, within 0.75
            // point.
            QVERIFY2(w.xMin >= left - 0.75 && w.xMax <= left + width * k + 0.75,
                     qPrintable(QString("%1 at %2-%3").arg(w.text).arg(w.xMin).arg(w.xMax)));
        }
    }
    // Exactly one match: the figure stays one word, never split over lines.
    QCOMPARE(found, 1);
}

QTEST_MAIN(TestSrpt)
#include "tst_srpt.moc"
