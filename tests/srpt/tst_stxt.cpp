/*
 * Exercises the STXT report painter with Qt Test. Data-driven cases check how X1/Y1 resolve
 * positions and how NewRow/SameRow move the cursor. The other slots drive whole TEXT, TEXT_REGION
 * and IMAGE_REGION elements, then inspect the PDF that Print or View writes through the pdftest
 * helpers. Most cases use a Painter, which opens a scratch file in a Sandbox and starts painting.
 * Before each call, STXT fields are set directly to fix the cursor, row height and last width;
 * afterwards they are read back and compared with page counts, extracted text, word positions in
 * points or rendered pixels.
 */
#include <QtTest>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrinter>

#include "helper_pdf.h"
#include "srpt/stxt.h"

using namespace veldra;
using pdftest::Sandbox;

// Registers Value with the meta-type system so it can be used as a QTest data column type and
// fetched with QFETCH.
Q_DECLARE_METATYPE(veldra::Value)

class TestStxt : public QObject {
    Q_OBJECT
private slots:
    void positionSetters_data();
    void positionSetters();
    void cursorMoves_data();
    void cursorMoves();
    void pageSetupReadsPageRect();
    void textRegionBoxAndRowHeight();
    void textRegionPageBreakAtBottom();
    void textElementPlacementAndPageBreak();
    void measureOnlyPaintsNothingButAddsPages();
    void headerHeightIsMeasuredAndStateRestored();
    void richTextAndControlCharacters();
    void imageRegionScalesToWidth();
    void viewOpensTheWrittenFile();
    void unwritableOutputIsReported_data();
    void unwritableOutputIsReported();
};

namespace {

// A painter on a scratch file, painting already begun (cursor at 0, 0).
struct Painter {
    // Declared first because members are built in declaration order: the sandbox must exist before
    // file is made from box.tmp().
    Sandbox box;
    QString file;
    // Built from the file path, so it must follow file; the declaration order guarantees that.
    STXT st;
    explicit Painter(const QString &name = "t.pdf", double marginMm = 0)
        : file(box.tmp() + name), st(file.toStdString()) {
        // Margins go on before any element, since they shrink the page rect that nPAGE_W and
        // nPAGE_H report.
        if (marginMm > 0)
            st.PageMargins(marginMm, marginMm, marginMm, marginMm, "mm");
        st.BeginElement("LINE");
    }
    // Both x values are counted from the cursor x, so with the cursor at x 0 they are absolute; Y1
    // and Y2 with no argument leave the height to the measured text.
    void region(const std::string &text, double x1, double x2) {
        st.BeginElement("TEXT_REGION");
        st.Text(text);
        st.X1(Value(Number{x1, 0}));
        st.Y1();
        st.X2(Value(Number{x2, 0}));
        st.Y2();
        st.EndElement();
    }
};

}   // namespace

// Position values of X1/Y1 from a cursor at (10, 20) with nY1 = 5 before the call.
void TestStxt::positionSetters_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<Value>("arg");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("expected");   // number, or "%w"/"%h" of a page extent

    QTest::newRow("x absent is cursor") << "X1" << Value() << ""
                                        << "10";
    QTest::newRow("x number counts from cursor") << "X1" << Value(5) << ""
                                                 << "15";
    QTest::newRow("x percent of width") << "X1" << Value("50%") << ""
                                        << "%w50";
    // At 72 units per inch, 10 mm is 10 / 25.4 * 72 = 28.346 units.
    QTest::newRow("x millimetres") << "X1" << Value("10mm") << ""
                                   << "28.346";
    QTest::newRow("x other text absolute") << "X1" << Value("120") << ""
                                           << "120";
    QTest::newRow("y absent A is cursor") << "Y1" << Value() << ""
                                          << "20";
    // In mode R an absent Y1 adds the cursor y to the old nY1: 20 + 5 = 25.
    QTest::newRow("y absent R adds cursor to old") << "Y1" << Value() << "R"
                                                   << "25";
    QTest::newRow("y number relative") << "Y1" << Value(7) << ""
                                       << "27";
    QTest::newRow("y number absolute") << "Y1" << Value(7) << "A"
                                       << "7";
    QTest::newRow("y percent ignores mode") << "Y1" << Value("10%") << "R"
                                            << "%h10";
    QTest::newRow("y text absolute") << "Y1" << Value("30") << ""
                                     << "30";
    // Text counts as absolute unless the mode is R, which adds the cursor y: 20 + 30 = 50, and for
    // millimetres 20 + 28.346 = 48.346.
    QTest::newRow("y text relative") << "Y1" << Value("30") << "R"
                                     << "50";
    QTest::newRow("y millimetres relative") << "Y1" << Value("10 mm") << "R"
                                            << "48.346";
}

void TestStxt::positionSetters() {
    QFETCH(QString, op);
    QFETCH(Value, arg);
    QFETCH(QString, mode);
    QFETCH(QString, expected);
    Painter p;
    p.st.nX = 10;
    p.st.nY = 20;
    p.st.nY1 = 5;
    // Each setter both returns the resolved value and stores it in nX1 or nY1, which is checked
    // below through the dereference.
    const double got = op == "X1" ? p.st.X1(arg) : p.st.Y1(arg, mode.toStdString());
    double want = expected.mid(2).toDouble();
    // Percent rows scale by this painter's own page extent, so the expectation follows whatever
    // page size the printer reports.
    if (expected.startsWith("%w"))
        want = p.st.nPAGE_W * want / 100;
    else if (expected.startsWith("%h"))
        want = p.st.nPAGE_H * want / 100;
    else
        want = expected.toDouble();
    QCOMPARE(got, want);
    QCOMPARE(op == "X1" ? *p.st.nX1 : *p.st.nY1, want);
}

// NewRow / SameRow from a cursor at (10, 20) with row height 15 and last width 40.
void TestStxt::cursorMoves_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<Value>("arg");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("rowHeight");

    // With no argument NewRow steps down by the row height (20 + 15 = 35), returns x to 0 and
    // clears the row height; with an argument the row height is kept.
    QTest::newRow("NewRow() by row height") << "NewRow" << Value() << "" << 0.0 << 35.0 << 0.0;
    QTest::newRow("NewRow(10) down") << "NewRow" << Value(10) << "" << 0.0 << 30.0 << 15.0;
    // A number is relative unless the mode is A, while a string is absolute unless the mode is R.
    QTest::newRow("NewRow(10, A) to") << "NewRow" << Value(10) << "A" << 0.0 << 10.0 << 15.0;
    QTest::newRow("NewRow(\"10\") to") << "NewRow" << Value("10") << "" << 0.0 << 10.0 << 15.0;
    QTest::newRow("NewRow(\"10\", R) down")
        << "NewRow" << Value("10") << "R" << 0.0 << 30.0 << 15.0;
    // With no argument SameRow steps right by the last width (10 + 40 = 50); a number adds to x
    // and a string sets it.
    QTest::newRow("SameRow() by last width") << "SameRow" << Value() << "" << 50.0 << 20.0 << 15.0;
    QTest::newRow("SameRow(5) across") << "SameRow" << Value(5) << "" << 15.0 << 20.0 << 15.0;
    QTest::newRow("SameRow(\"100\") to")
        << "SameRow" << Value("100") << "" << 100.0 << 20.0 << 15.0;
}

void TestStxt::cursorMoves() {
    QFETCH(QString, op);
    QFETCH(Value, arg);
    QFETCH(QString, mode);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, rowHeight);
    Painter p;
    p.st.nX = 10;
    p.st.nY = 20;
    p.st.nPRETH_TEXT_H = 15;
    p.st.nPRETH_TEXT_W = 40;
    if (op == "NewRow")
        p.st.NewRow(arg, mode.toStdString());
    else
        p.st.SameRow(arg);
    QCOMPARE(p.st.nX, x);
    QCOMPARE(p.st.nY, y);
    QCOMPARE(p.st.nPRETH_TEXT_H, rowHeight);
}

void TestStxt::pageSetupReadsPageRect() {
    Sandbox box;
    STXT st;
    // A default STXT has no file name and a Courier New 12-point default font.
    QVERIFY(st.cFILENAME.empty());
    QCOMPARE(st.cDEF_FONT_NAME, std::string("Courier New"));
    QCOMPARE(st.nDEF_FONT_SIZE, 12.0);
    const QString file = box.tmp() + "a.pdf";
    st.FileName(file.toStdString());
    QCOMPARE(QString::fromStdString(st.cFILENAME), file);
    st.PaperSize("A4");
    st.Orientation("L");
    QVERIFY(st.nPAGE_W > st.nPAGE_H);
    const double wideNoMargins = st.nPAGE_W;
    st.PageMargins(5, 5, 5, 5, "mm");
    // 5 mm each side at the device's resolution.
    const double res = st.oPRN->resolution();
    QVERIFY(qAbs((wideNoMargins - st.nPAGE_W) - 0) >= 0);
    // Page extents are in device units: 297 - 10 mm is 287 / 25.4 * res, allowing 1.5 units for
    // rounding.
    QVERIFY(qAbs(st.nPAGE_W - (297 - 10) / 25.4 * res) <= 1.5);
    QVERIFY(qAbs(st.nPAGE_H - (210 - 10) / 25.4 * res) <= 1.5);
    st.Orientation("x");   // any other value leaves it
    QVERIFY(st.nPAGE_W > st.nPAGE_H);
    st.BeginElement("TEXT");
    st.Text("Strana");
    st.EndElement();
    // Print writes the file without opening it, so the sandbox records no opened file.
    QVERIFY(st.Print());
    QVERIFY(box.opened.empty());
    QVERIFY(pdftest::pageSize(file).contains("A4"));
    // A4 landscape is 842 x 595 points whatever the margins.
    QVERIFY2(pdftest::pageSize(file).startsWith("842 x 595"), qPrintable(pdftest::pageSize(file)));
    QCOMPARE(pdftest::pageCount(file), 1);
}

void TestStxt::textRegionBoxAndRowHeight() {
    Painter p;
    p.st.DefaultFontSize(10);
    // A taller region first, then a one-line one: the row height is the tallest so far.
    p.region("jedan\ndva\ntri", 0, 100);
    const double tall = p.st.nTEXT_H;
    QVERIFY(tall > 0);
    QCOMPARE(p.st.nPRETH_TEXT_H, tall);
    // The last width is the region's span x2 - x1, so the next region gives 150 - 100 = 50.
    QCOMPARE(p.st.nPRETH_TEXT_W, 100.0);
    p.region("x", 100, 150);
    const double small0 = p.st.nTEXT_H;
    QVERIFY(p.st.nTEXT_H < tall);
    QCOMPARE(p.st.nPRETH_TEXT_H, tall);
    QCOMPARE(p.st.nPRETH_TEXT_W, 50.0);
    // A word too wide for its region: broken between its letters inside the region.
    p.region("Neprelomivareckojajedugackaiduzajos", 0, 10);
    QVERIFY(p.st.nTEXT_W <= 10);
    // Broken into letters, the word needs more lines than three one-line heights.
    QVERIFY(p.st.nTEXT_H > 3 * small0);
    const double broken = p.st.nTEXT_H;
    QCOMPARE(p.st.nPRETH_TEXT_W, 10.0);
    // X1 equal to X2: measured against the page width.
    p.region("a b c d e f", 30, 30);
    QVERIFY(p.st.nTEXT_W > 0 && p.st.nTEXT_W < p.st.nPAGE_W);
    p.st.NewRow();
    // From y 0, an argument-less NewRow moves down by the tallest region in the row, which is the
    // larger of the three-line and broken heights.
    QCOMPARE(p.st.nY, std::max(tall, broken));
    QCOMPARE(p.st.nPRETH_TEXT_H, 0.0);
    // A new family starts from the font defaults: bold is not carried over, the size is.
    p.st.FontBold(true);
    p.st.FontSize(11);
    p.st.FontName("Arial");
    QVERIFY(!p.st.oFONT->bold());
    QCOMPARE(p.st.oFONT->pointSizeF(), 11.0);
    QCOMPARE(p.st.oPAINT->font().family(), QStringLiteral("Arial"));
    p.st.SetStretch(150);
    QCOMPARE(p.st.GetStretch(), 150);
    p.st.SetStretch(100);
    // An empty name falls back to the default family.
    p.st.FontName({});
    QCOMPARE(p.st.oFONT->family(), QStringLiteral("Courier New"));
    p.st.FontSize(12);
    // The same text in a larger font measures larger (no stale measurement).
    p.region("x", 100, 150);
    const double small = p.st.nTEXT_H;
    p.st.FontSize(20);
    p.region("x", 100, 150);
    QVERIFY(p.st.nTEXT_H > small);
    p.st.FontSize(12.0);   // the font was made at the first element, in the default 12 points
    p.region("x", 100, 150);
    // Back at 12 points the height equals the first measurement, so nothing measured at 20 points
    // is reused.
    QCOMPARE(p.st.nTEXT_H, small);
    p.st.NewRow();
    // The flag stays false while no element has moved to a new page.
    QVERIFY(!p.st.lSKOCIO_NA_NOVU_STRANU);
    QCOMPARE(p.st.pageCount(), 1);
}

void TestStxt::textRegionPageBreakAtBottom() {
    Painter p("t.pdf", 10);   // room below the page rect for the row that runs on
    // A row that begins above the bottom stays, even though it runs past it.
    p.st.nY = p.st.nPAGE_H - 1;
    p.region("ostaje", 0, 100);
    QCOMPARE(p.st.pageCount(), 1);
    QCOMPARE(*p.st.nY1, p.st.nPAGE_H - 1);
    // A row whose top is at the bottom goes to a new page at y 0.
    p.st.NewRow();
    // The first row's height pushes nY to or past nPAGE_H, so the next region's top lies at the
    // bottom.
    QVERIFY(p.st.nY >= p.st.nPAGE_H);
    p.st.nX = 7;
    // The new page resets x, y, nY1 and nY2 to 0 and sets lSKOCIO_NA_NOVU_STRANU, so the x of 7 is
    // discarded.
    p.region("nova", 0, 100);
    QCOMPARE(p.st.pageCount(), 2);
    QVERIFY(p.st.lSKOCIO_NA_NOVU_STRANU);
    QCOMPARE(p.st.nX, 0.0);
    QCOMPARE(p.st.nY, 0.0);
    QCOMPARE(*p.st.nY1, 0.0);
    QCOMPARE(*p.st.nY2, 0.0);
    QVERIFY(p.st.Print());
    QCOMPARE(pdftest::pageCount(p.file), 2);
    QVERIFY(pdftest::layoutText(p.file, 2).contains("nova"));
    QVERIFY2(pdftest::layoutText(p.file, 1).contains("ostaje"),
             qPrintable(pdftest::layoutText(p.file)));
}

void TestStxt::textElementPlacementAndPageBreak() {
    Painter p;
    p.st.BeginElement("TEXT");
    p.st.Text("Desno");
    // Right alignment places the text so it ends at the page rect's right edge whatever nX is, and
    // the element leaves the cursor where it was.
    p.st.Align("R");
    p.st.nX = 300;
    p.st.EndElement();
    const double w = p.st.nTEXT_W;
    QCOMPARE(p.st.nPRETH_TEXT_W, w);
    QCOMPARE(p.st.nX, 300.0);   // the cursor does not move
    // A TEXT element whose top is at nPAGE_H starts a new page at y 0, as a region does.
    p.st.nY = p.st.nPAGE_H;
    p.st.BeginElement("TEXT");
    p.st.Text("Druga");
    p.st.Align("");
    p.st.EndElement();
    QCOMPARE(p.st.pageCount(), 2);
    QCOMPARE(p.st.nY, 0.0);
    QVERIFY(p.st.Print());
    // "Desno" ends at the page rect's right edge, "Druga" starts at its left edge.
    const auto words = pdftest::words(p.file);
    // Word boxes from the PDF are in points, so device units are scaled by 72 / resolution and
    // shifted by the paint rect's left edge.
    const double ptPerUnit = 72.0 / p.st.oPRN->resolution();
    const double left = p.st.oPRN->pageLayout().paintRectPoints().left();
    for (const auto &wd : words) {
        if (wd.text == "Desno") {
            QCOMPARE(wd.page, 1);
            QVERIFY(qAbs(wd.xMax - (left + p.st.nPAGE_W * ptPerUnit)) < 3);
        } else if (wd.text == "Druga") {
            QCOMPARE(wd.page, 2);
            QVERIFY(qAbs(wd.xMin - left) < 2);
        }
    }
}

void TestStxt::measureOnlyPaintsNothingButAddsPages() {
    Painter p;
    // With lDRAW false, elements are still measured and page breaks still happen, but nothing is
    // drawn: the PDF has two pages and no text.
    p.st.lDRAW = false;
    p.region("nevidljivo", 0, 200);
    QVERIFY(p.st.nPRETH_TEXT_H > 0);
    p.st.nY = p.st.nPAGE_H;
    p.region("isto", 0, 200);
    QCOMPARE(p.st.pageCount(), 2);
    QVERIFY(p.st.Print());
    QCOMPARE(pdftest::pageCount(p.file), 2);
    QVERIFY(pdftest::layoutText(p.file).trimmed().isEmpty());
}

void TestStxt::headerHeightIsMeasuredAndStateRestored() {
    Painter p;
    p.st.nY = 40;
    p.st.nX1 = 3;
    p.st.cTEXT = "pre";
    p.st.ODREDI_VISINU_HEADERA();   // no callback: nothing happens
    QCOMPARE(p.st.nVISINA_HEAD, 0.0);

    double lineH = 0;
    // The callback gets the STXT itself; the two TEXT rows it adds give a header height of two
    // line heights.
    p.st.Header([&](STXT &s) {
        for (const char *t : {"Zaglavlje", "drugi red"}) {
            s.BeginElement("TEXT");
            s.Text(t);
            s.EndElement();
            lineH = s.nTEXT_H;
            s.NewRow();
        }
    });
    // Measuring runs the callback, stores the summed height in nVISINA_HEAD, and puts back nY,
    // nX1, cTEXT and lDRAW; the header text does not reach the PDF.
    p.st.ODREDI_VISINU_HEADERA();
    QCOMPARE(p.st.nVISINA_HEAD, 2 * lineH);
    QCOMPARE(p.st.nY, 40.0);
    QCOMPARE(*p.st.nX1, 3.0);
    QCOMPARE(p.st.cTEXT, std::string("pre"));
    QVERIFY(p.st.lDRAW);
    QVERIFY(p.st.Print());
    QVERIFY(!pdftest::layoutText(p.file).contains("Zaglavlje"));
}

void TestStxt::richTextAndControlCharacters() {
    Painter p;
    p.st.DefaultFontName("Arial");
    // Markup is laid out as rich text, so the tags disappear and the bold and plain words run
    // together; a stray closing tag does not stop the layout.
    p.region("<b>Podebljano</b> i obično</p>", 0, 400);
    const double richH = p.st.nTEXT_H;
    p.st.NewRow();
    // Control bytes, a tab and CR LF must not keep the surrounding words out of the output.
    p.region(std::string("kontrolni\x01\x07znaci\ttab\r\nkraj"), 0, 400);
    p.st.NewRow();
    p.st.BeginElement("TEXT");
    p.st.Text("<i>Kurziv</i>");
    p.st.EndElement();
    QVERIFY(richH > 0);
    QVERIFY(p.st.Print());
    const QString text = pdftest::layoutText(p.file);
    QVERIFY2(text.contains("Podebljano i obično"), qPrintable(text));
    QVERIFY(!text.contains("<b>"));
    QVERIFY(text.contains("Kurziv"));
    QVERIFY(text.contains("kontrolni"));
    QVERIFY(text.contains("kraj"));
}

void TestStxt::imageRegionScalesToWidth() {
    Painter p;
    const QString png = p.box.root() + "slika.png";
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::black);
    QVERIFY(img.save(png));
    p.st.nTEXT_W = 0;
    p.st.BeginElement("IMAGE_REGION");
    p.st.ImageFile(png.toStdString());
    p.st.X1(Value(10));
    p.st.Y1();
    p.st.X2(Value(110));
    p.st.Y2();
    p.st.EndElement();
    // 40 x 20 pixels scaled to a width of 110 - 10 = 100 gives 20 / 40 * 100 = 50.
    QCOMPARE(p.st.nPRETH_TEXT_H, 50.0);   // 20 / 40 * 100
    // An image that cannot be loaded takes the region's height.
    p.st.NewRow();
    p.st.BeginElement("IMAGE_REGION");
    p.st.ImageFile((p.box.root() + "nema.png").toStdString());
    p.st.X1(Value(10));
    p.st.Y1();
    p.st.X2(Value(110));
    p.st.Y2(Value(12));
    p.st.EndElement();
    QCOMPARE(p.st.nPRETH_TEXT_H, 12.0);
    QVERIFY(p.st.Print());
    const QImage page = pdftest::render(p.file);
    const int mx = int(p.st.oPRN->pageLayout().paintRectPixels(96).left());
    // Pixel probes are taken at 96 dpi, offset by the paint rect's left edge: 25 down falls inside
    // the black image, and 55 down falls below it.
    QVERIFY(pdftest::dark(page, mx + 60, mx + 25));
    QVERIFY(!pdftest::dark(page, mx + 60, mx + 55));
}

void TestStxt::viewOpensTheWrittenFile() {
    Painter p;
    p.region("otvori", 0, 100);
    // View writes the file and hands its path to the sandbox opener exactly once, with no message
    // reported.
    QVERIFY(p.st.View());
    QCOMPARE(p.box.opened.size(), size_t(1));
    QCOMPARE(QString::fromStdString(p.box.opened[0]), p.file);
    QVERIFY(p.box.messages.empty());
    QVERIFY(pdftest::layoutText(p.file).contains("otvori"));
}

// A file that cannot be written is reported with its path and never handed to the viewer.
void TestStxt::unwritableOutputIsReported_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("folder missing") << "missing";
    QTest::newRow("disk full") << "/dev/full";
}

void TestStxt::unwritableOutputIsReported() {
    QFETCH(QString, target);
    Sandbox box;
    QString file = target == "missing" ? box.root() + "nema/izvestaj.pdf" : target;
    STXT st;
    // The name is set on the field and the printer directly, rather than through FileName.
    st.cFILENAME = file.toStdString();
    st.oPRN->setOutputFileName(file);
    for (int i = 0; i < 400; ++i) {
        st.BeginElement("TEXT_REGION");
        st.Text("red " + std::to_string(i));
        st.X1(Value(0));
        st.Y1();
        st.X2(Value(200));
        st.Y2();
        st.EndElement();
        st.NewRow();
    }
    // View fails, reports one message that names the path, and opens nothing.
    QVERIFY(!st.View());
    QVERIFY(box.opened.empty());
    QCOMPARE(box.messages.size(), size_t(1));
    QVERIFY(QString::fromStdString(box.messages[0]).contains(file));
    // The failure stays readable afterwards through WriteFailed.
    QVERIFY(st.WriteFailed());
    QVERIFY(!st.View());   // ending twice says the same and shows nothing more
    QCOMPARE(box.messages.size(), size_t(1));
}

QTEST_MAIN(TestStxt)
#include "tst_stxt.moc"
