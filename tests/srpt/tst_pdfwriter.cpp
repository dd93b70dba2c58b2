// ctest-label: locale
#include <QtTest>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include "helper_pdf.h"
#include "srpt/boxtext.h"
#include "srpt/pdfwriter.h"
#include "srpt/stxt.h"

using namespace veldra;
using pdftest::Sandbox;

// Qt Test runs each private slot as a test function; each slot ending in _data fills the rows that
// the slot of the same name reads back with QFETCH.
class TestPdfWriter : public QObject {
    Q_OBJECT
private slots:
    void measuresAsQtDoes_data();
    void measuresAsQtDoes();
    void fileIsSoundWithTextAndSubsetFonts();
    void charactersWithoutAGlyph_data();
    void charactersWithoutAGlyph();
};

namespace {

// exitCode keeps -1 when the process does not finish in time, so checks that want exit code 0 fail
// instead of passing on a hung tool.
struct Run {
    int exitCode = -1;
    QString out, err;
};

// Waits up to 60 seconds for the program to exit; on timeout it returns the default Run with empty
// output. Both streams are read as UTF-8 only after the process has finished.
Run run(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Word wrap plus trailing blanks counted in the width; the "trailing blanks" row depends on the
// second flag.
constexpr int kWrap = Qt::TextWordWrap | Qt::TextIncludeTrailingSpaces;

}   // namespace

// Our layout must give the size Qt's own text drawing gives, or rows would move.
void TestPdfWriter::measuresAsQtDoes_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("width");
    // Rows built on region also centre vertically; some rows add a horizontal alignment on top.
    const int region = kWrap | Qt::AlignVCenter;
    QTest::newRow("word") << "Arial" << false << "Hleb beli" << region << 120;
    QTest::newRow("right") << "Arial" << false << "  1.234,50" << (region | Qt::AlignRight) << 90;
    QTest::newRow("centred") << "Arial" << true << "Datum i vreme" << (region | Qt::AlignHCenter)
                             << 77;
    // At width 25 the single letters must wrap at almost every blank, which gives many lines to
    // compare.
    QTest::newRow("wrapped") << "Arial" << false << "a b c d e f g h i j k l m n" << region << 25;
    // A word with no blank in a box 10 wide must break inside the word, which is the case the
    // comment above the Qt flags handles.
    QTest::newRow("unbreakable") << "Arial" << false << "Neprelomivareckojajedugacka" << region
                                 << 10;
    QTest::newRow("trailing blanks") << "Courier New" << false << "abc     " << kWrap << 300;
    QTest::newRow("line feed") << "Arial" << false << "Broj\nisečka" << region << 200;
    // CR LF and a lone LF both have to start a new line the way Qt's own layout does.
    QTest::newRow("CR LF") << "Arial" << false << "Prvi\r\nDrugi" << kWrap << 200;
    QTest::newRow("cyrillic") << "Arial" << false << "Хлеб „Сава“ 500g" << region << 60;
    QTest::newRow("mono bold") << "Courier New" << true << "Ђурђевак – tamna" << kWrap << 1000;
}

void TestPdfWriter::measuresAsQtDoes() {
    QFETCH(QString, family);
    QFETCH(bool, bold);
    QFETCH(QString, text);
    QFETCH(int, flags);
    QFETCH(int, width);
    QFont font(family);
    font.setPointSizeF(10);
    font.setBold(bold);
    PdfWriter writer;
    const BoxText laid = BoxText::make(font, text, flags, width, writer);
    // A word longer than the box breaks between letters, as Qt's anywhere-wrap breaks it.
    const int qtFlags = text.contains(' ') ? flags : flags | Qt::TextWrapAnywhere;
    // A tall box at the origin and a short box that is moved and only 18 high: the second checks
    // the offset and the vertical centring of text taller than its box.
    for (const QRect box : {QRect(0, 0, width, 700), QRect(13, 40, width, 18)})
        QCOMPARE(laid.bounds(box, flags), QFontMetrics(font).boundingRect(box, qtFlags, text));
}

// A document with every kind of element: the file passes a structural check, the text comes
// back out as written, and each font is embedded as a subset.
void TestPdfWriter::fileIsSoundWithTextAndSubsetFonts() {
    Sandbox box;
    const QString logo = box.root() + "logo.png";
    // Red at alpha 128 over the white page blends to about (227, 127, 127), inside the range the
    // pink check below accepts.
    QImage img(20, 10, QImage::Format_ARGB32);
    img.fill(QColor(200, 0, 0, 128));
    QVERIFY(img.save(logo));

    // The file name has a non-ASCII letter, so the path goes through toStdString as UTF-8.
    const QString file = box.tmp() + "Izveštaj.pdf";
    STXT st(file.toStdString());
    st.DefaultFontName("Arial");
    st.DefaultFontSize(10);
    const std::vector<std::string> texts = {"Pekara Đurđevak fiskalni račun", "Хлеб „Сава“ 500g",
                                            "Čokolada – tamna", "ŠĐČĆŽ šđčćž"};
    // Three passes, each ending in NewPage; the page count checked below is four.
    for (int page = 0; page < 3; ++page) {
        for (size_t i = 0; i < texts.size(); ++i) {
            st.BeginElement("TEXT_REGION");
            st.Text(texts[i] + " " + std::to_string(page));
            st.X1(Value(0));
            st.Y1();
            st.X2(Value(300));
            st.Y2();
            // Only the third text is bold, so a bold face is embedded beside the regular one.
            st.FontBold(i == 2);
            st.BrushStyle(int(Qt::yellow));
            st.EndElement();
            st.NewRow();
        }
        st.BeginElement("LINE");
        // A line across 0 to 300 at the current cursor height.
        st.nX1 = 0;
        st.nY1 = st.nY;
        st.nX2 = 300;
        st.nY2 = st.nY;
        st.EndElement();
        st.BeginElement("IMAGE");
        st.ImageFile(logo.toStdString());
        st.EndElement();
        st.NewRow(Value(20));
        st.BeginElement("TEXT");
        st.Text("<b>Podebljano</b> i <i>kurziv</i></p>");
        st.EndElement();
        st.NewPage();
    }
    QVERIFY(st.Print());

    // qpdf must exit with 0, print no WARNING and write nothing to stderr.
    const Run check = run("qpdf", {"--check", file});
    QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
    QVERIFY2(!check.out.contains("WARNING") && check.err.isEmpty(),
             qPrintable(check.out + check.err));
    QCOMPARE(pdftest::pageCount(file), 4);

    const QString text = pdftest::layoutText(file);
    for (int page = 0; page < 3; ++page)
        for (const std::string &t : texts)
            QVERIFY2(text.contains(QString::fromStdString(t + " " + std::to_string(page))),
                     qPrintable(text));
    // Rich text is boxed by its plain measure, so the wider bold face wraps it.
    QVERIFY(text.contains(QRegularExpression("Podebljano i\\s+kurziv")));

    // name, type, encoding, emb, sub, uni: every font embedded as a subset with a text map.
    const Run fonts = run("pdffonts", {file});
    // mid(2) drops pdffonts' two header lines, the column names and the dashes.
    const QStringList lines = fonts.out.split('\n', Qt::SkipEmptyParts).mid(2);
    // At least the regular and the bold face.
    QVERIFY(lines.size() >= 2);
    for (const QString &line : lines) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        QVERIFY2(f.size() >= 7, qPrintable(line));
        // A subset font's name starts with a six-letter uppercase tag and '+'.
        QVERIFY2(f[0].contains(QRegularExpression("^[A-Z]{6}\\+")), qPrintable(line));
        // Columns are counted from the end because type names may contain blanks; the last five
        // fields are emb, sub, uni and the two-part object ID, so the first three of them must all
        // be "yes".
        QCOMPARE(f.mid(f.size() - 5, 3), QStringList({"yes", "yes", "yes"}));
    }
    // The yellow fills and the half-transparent red picture reach the page.
    const QImage page = pdftest::render(file, 1, 96);
    bool yellow = false, pink = false;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            // Any strongly yellow pixel is enough to show a fill was drawn.
            yellow = yellow || (c.red() > 220 && c.green() > 220 && c.blue() < 60);
            pink = pink || (c.red() > 200 && c.green() > 100 && c.green() < 160 && c.blue() > 100 &&
                            c.blue() < 160);
        }
    }
    QVERIFY(yellow);
    QVERIFY(pink);
}

// Characters no installed font draws (here: private-use ones, and CJK on a machine without
// such fonts) are drawn as the missing-glyph box, and each reads back as itself.
void TestPdfWriter::charactersWithoutAGlyph_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("CJK") << QString::fromUtf8("中文 茶");
    QTest::newRow("private use") << QString::fromUtf8("a\uE001\uE002b \uE001");
    QTest::newRow("beside Cyrillic") << QString::fromUtf8("Хлеб 漢字 Šećer");
}

void TestPdfWriter::charactersWithoutAGlyph() {
    QFETCH(QString, text);
    Sandbox box;
    const QString file = box.tmp() + "znaci.pdf";
    {
        // The block ends the STXT before the file is read back.
        STXT st(file.toStdString());
        st.DefaultFontName("Arial");
        st.DefaultFontSize(20);
        st.BeginElement("TEXT_REGION");
        st.Text(text.toStdString());
        st.X1(Value(10));
        st.Y1();
        st.X2(Value(400));
        st.Y2();
        st.EndElement();
        QVERIFY(st.Print());
    }
    // Text extraction must give back every character, including those drawn without a glyph, as
    // its own code point.
    QCOMPARE(pdftest::layoutText(file).trimmed(), text);
    const Run check = run("qpdf", {"--check", file});
    QVERIFY2(check.exitCode == 0 && !check.out.contains("WARNING"), qPrintable(check.out));
    // Every character leaves ink: count the dark columns of the first line.
    const QImage page = pdftest::render(file, 1, 96);
    // A column counts as inked if any of its top 60 pixel rows at 96 dpi is dark.
    int inked = 0;
    for (int x = 0; x < page.width(); ++x) {
        bool dark = false;
        for (int y = 0; y < 60 && !dark; ++y)
            dark = pdftest::dark(page, x, y);
        inked += dark ? 1 : 0;
    }
    // Blanks leave no ink, so they are not counted: "中文 茶" has three letters and needs at least 12
    // inked columns.
    const int letters = int(text.size() - text.count(' '));
    QVERIFY2(inked >= letters * 4, qPrintable(QString("%1 inked columns").arg(inked)));
}

QTEST_MAIN(TestPdfWriter)
#include "tst_pdfwriter.moc"
