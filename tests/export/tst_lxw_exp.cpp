// ctest-label: locale
// The XLSX writer, read back with openpyxl. The whole file runs a second time under a Serbian
// locale, where the C library writes decimal commas unless the writer guards against it.
#include <QtTest>

#include <clocale>
#include <cmath>
#include <limits>

#include "export/lxw_exp.h"
#include "export/lxw_text.h"
#include "helper_xlsx.h"

using namespace veldra;
using xlsxtest::col;
using xlsxtest::readBack;
using xlsxtest::Scratch;

namespace {

// One row of a table (a list value; a bare List in braces would be taken as the table).
Value row(List cells) { return Value(std::move(cells)); }

// The columns of the per-item report, plus a three-line title like the summary table's.
MyKOLONA_LIST itemColumns() {
    // Each col() gives a field name, a title, a type (C text, N number, D date), a length and
    // decimals. OSN_N's three-line title makes the header row three lines tall in reportLayout.
    return {col("INV_NUM", "Broj isečka", "C", 25), col("KOL", "Količina", "N", 12, 3),
            col("CENP", "Cena", "N", 12, 2), col("OSN_N", "Osnovica\nposebne\nstope", "N", 12, 2),
            col("DAT", "Datum", "D", 10)};
}

// These three lines fill A1 to A3 above the header, with the quotes and Serbian letters kept.
List headingLines() {
    return List{Value("123456789 Radnja „Đurđevak“"), Value("01.03.2024 08:00:00"),
                Value("31.03.2024 20:15:00")};
}

}   // namespace

class TestLxwExport : public QObject {
    Q_OBJECT

private slots:
    // An unexpected comma here would show that the locale run never took effect.
    void initTestCase() {
        // Show which numeric locale the process runs in, so a run under sr_RS proves it.
        qInfo("LC_NUMERIC=%s decimal point '%s'", std::setlocale(LC_NUMERIC, nullptr),
              std::localeconv()->decimal_point);
    }

    void numberFormat_data() {
        QTest::addColumn<int>("dec");
        QTest::addColumn<bool>("red");
        QTest::addColumn<QString>("expected");
        // The third section is empty, so a zero shows as a blank cell while still being stored as
        // a number.
        QTest::newRow("two decimals") << 2 << false << "#,##0.00;-#,##0.00;\"\"";
        QTest::newRow("whole") << 0 << false << "#,##0;-#,##0;\"\"";
        QTest::newRow("red three") << 3 << true << "#,##0.000;[Red]-#,##0.000;\"\"";
        // Negative decimals are treated like zero decimals.
        QTest::newRow("negative decimals") << -1 << false << "#,##0;-#,##0;\"\"";
    }
    void numberFormat() {
        QFETCH(int, dec);
        QFETCH(bool, red);
        QFETCH(QString, expected);
        // The length argument of 12 leaves no trace in these formats; only the decimals and the
        // red flag change them.
        QCOMPARE(QString::fromStdString(CALC_ODREDI_FORMAT(12, dec, red)), expected);
    }

    void colourNumber() {
        // Red goes in the high byte, the RRGGBB order that later shows up as the fill "FF0000" for
        // RGB(255, 0, 0).
        QCOMPARE(RGB(0x12, 0x34, 0x56), 0x123456);
        QCOMPARE(RGB(255, 0, 0), 0xFF0000);
        QCOMPARE(RGB(0, 0, 255), 255);
    }

    void columnLetters_data() {
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("letters");
        QTest::addColumn<int>("index");
        // Letters count in bijective base 26. Column 27 is AA and column 53 is BA. The 26
        // one-letter and 676 two-letter names cover 702 columns, so column 703 is AAA at index
        // 702.
        QTest::newRow("first") << 1 << "A" << 0;
        QTest::newRow("26th") << 26 << "Z" << 25;
        QTest::newRow("27th") << 27 << "AA" << 26;
        QTest::newRow("52nd") << 52 << "AZ" << 51;
        QTest::newRow("53rd") << 53 << "BA" << 52;
        QTest::newRow("703rd") << 703 << "AAA" << 702;
    }
    void columnLetters() {
        QFETCH(int, columns);
        QFETCH(QString, letters);
        QFETCH(int, index);
        MyKOLONA_LIST cols;
        // The fields are named F1..Fn, so the key of the last one gives the letters under test.
        for (int i = 1; i <= columns; ++i)
            cols.push_back(col(("F" + std::to_string(i)).c_str(), "x", "C", 5));
        std::string key = "F" + std::to_string(columns);
        QCOMPARE(QString::fromStdString(LXW_KOLONA_SLOVO(key, cols)), letters);
        QCOMPARE(LXW_KOLONA_BROJ0(key, cols), index);
        // A key that names no column gives empty letters, index 0 and a null format, whatever the
        // column count.
        QCOMPARE(QString::fromStdString(LXW_KOLONA_SLOVO("NONE", cols)), QString());
        QCOMPARE(LXW_KOLONA_BROJ0("NONE", cols), 0);
        LxwFormats none(std::size_t(columns), nullptr);
        QVERIFY(LXW_KOLONA_FORMAT("NONE", cols, none) == nullptr);
    }

    // The report shape: three heading lines, the header in row 4, data from row 5, rows 1-4
    // frozen, no totals row, number formats and widths from the columns.
    void reportLayout() {
        // Scratch sends the workbook to its TMP folder and records the opened documents and
        // message boxes.
        Scratch s;
        // The numeric locale is recorded so that the check after the export can prove the call
        // leaves it as it found it.
        const char *before = std::setlocale(LC_NUMERIC, nullptr);
        std::string localeBefore = before ? before : "";
        List rows{row({Value("A-1/2024"), Value(1234.5, 3), Value(-0.5, 2), Value(0.0, 2),
                       Value(Date::fromYmd(2024, 3, 5))}),
                  row({Value("A-2/2024"), Value(2.0, 3), Value(1e9, 2), Value(12.345, 2),
                       Value(Date())})};
        // The fifth argument asks for the workbook to be opened, the seventh gives the heading
        // lines, and the last one suppresses the totals row, as totalsRow shows.
        std::string path = LXW_EXPORT(Value(), itemColumns(), rows, "123 2024-03-01 08-00-00", true,
                                      Value(), Value(headingLines()), false, false, {}, true);
        // The title becomes the file name unchanged, since its spaces and dashes are all allowed.
        QCOMPARE(QString::fromStdString(path),
                 QString::fromStdString(s.tmp() + "123 2024-03-01 08-00-00.xlsx"));
        QCOMPARE(s.opened.size(), std::size_t(1));
        QCOMPARE(s.opened[0], path);
        QCOMPARE(std::string(std::setlocale(LC_NUMERIC, nullptr)), localeBefore);

        // Reading back with openpyxl checks the file itself, not what the writer believes it
        // wrote.
        xlsxtest::Sheet x = readBack(path);
        QVERIFY2(x.ok, qPrintable(x.error));
        QCOMPARE(x.text("A1"), QString("123456789 Radnja „Đurđevak“"));
        QCOMPARE(x.text("A2"), QString("01.03.2024 08:00:00"));
        QCOMPARE(x.text("A3"), QString("31.03.2024 20:15:00"));
        QCOMPARE(x.text("A4"), QString("Broj isečka"));
        QCOMPARE(x.text("D4"), QString("Osnovica\nposebne\nstope"));
        QJsonObject h = x.cell("D4");
        QCOMPARE(h["hAlign"].toString(), QString("center"));
        QCOMPARE(h["vAlign"].toString(), QString("center"));
        QVERIFY(h["wrap"].toBool());
        // A5 freezes the three heading rows and the header row above it.
        QCOMPARE(x.freeze(), QString("A5"));
        // That is three heading rows, the header and two data rows.
        QCOMPARE(x.maxRow(), 6);   // no totals row

        QCOMPARE(x.text("A5"), QString("A-1/2024"));
        QCOMPARE(x.value("B5").toDouble(), 1234.5);
        QCOMPARE(x.value("C5").toDouble(), -0.5);
        QCOMPARE(x.value("C6").toDouble(), 1e9);
        QCOMPARE(x.value("D6").toDouble(), 12.345);
        // The zero is stored as a number, and the empty third section of its format hides it.
        QCOMPARE(x.cell("D5")["type"].toString(), QString("n"));   // zero kept as 0
        QCOMPARE(x.value("D5").toDouble(), 0.0);
        QCOMPARE(x.cell("B5")["format"].toString(), QString("#,##0.000;-#,##0.000;\"\""));
        QCOMPARE(x.cell("C5")["format"].toString(), QString("#,##0.00;-#,##0.00;\"\""));
        // Dates are written as text in the dd.mm.yyyy form that Scratch sets.
        QCOMPARE(x.text("E5"), QString("05.03.2024"));
        // An empty date keeps the mask's dots with spaces where the digits go, ten characters.
        QCOMPARE(x.text("E6"), QString("  .  .    "));

        QCOMPARE(x.height(4), 45.0);   // three title lines of 15 points
        // A text column takes its own length, 25, since "Broj isečka" is only 12 bytes.
        QCOMPARE(x.width("A"), 25);
        QCOMPARE(x.width("B"), 15);   // "Količina": 9 bytes against 12 + 3
        QCOMPARE(x.width("C"), 16);   // 1,000,000,000.00
        QCOMPARE(x.width("D"), 14);   // "Osnovica" 8 bytes against 12 + 2
        QCOMPARE(x.width("E"), 10);
    }

    // A number column is as wide as its widest figure in its number format; figures that
    // fit keep the column's own width.
    void numberColumnWidths_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("duz");
        QTest::addColumn<int>("dec");
        QTest::addColumn<QList<double>>("figures");
        QTest::addColumn<int>("width");
        using F = QList<double>;
        // Both figures fit in 12 + 2 = 14 characters; -99,999,999.99 is exactly 14.
        QTest::newRow("figures that fit") << "N" << 12 << 2 << F{1234567.89, -99999999.99} << 14;
        // 30,702,798,560.00 counts 17 characters with its group commas and decimals.
        QTest::newRow("ten thousand million") << "N" << 12 << 2 << F{30702798560.0} << 17;
        // The minus sign makes -999,999,999.99 15 characters.
        QTest::newRow("minus sign") << "N" << 12 << 2 << F{-999999999.99} << 15;
        QTest::newRow("below minus a thousand million")
            << "N" << 12 << 2 << F{-1234567890.12} << 17;
        // The widest figure, -123,456,789,012.50 at 19 characters, decides the width;
        // 5,000,000,000.00 is only 16.
        QTest::newRow("widest of several")
            << "N" << 12 << 2 << F{1.0, -123456789012.5, 5e9, 0.0} << 19;
        // Rounded to two decimals the figure becomes -100,000,000,000.00, one more digit group, 19
        // characters.
        QTest::newRow("rounding carries a digit") << "N" << 12 << 2 << F{-99999999999.995} << 19;
        // 99,999,999,999.99 needs no rounding carry and stays 17 characters.
        QTest::newRow("no carry below the half") << "N" << 12 << 2 << F{99999999999.99} << 17;
        // With three decimals 1,234,567,890.500 is 17 characters.
        QTest::newRow("three decimals") << "N" << 12 << 3 << F{1234567890.5} << 17;
        // With no decimals 123,456,789,012 is 15 characters against the column's 8.
        QTest::newRow("whole numbers") << "N" << 8 << 0 << F{123456789012.0} << 15;
        // The zero displays as nothing and adds no width, so the expected value falls to the
        // title's 5.
        QTest::newRow("zero shows nothing") << "N" << 2 << 0 << F{0.0} << 2;
        // -0.001 shows as -0.00, five characters, wider than 1 + 2.
        QTest::newRow("a tiny figure shows its zeros") << "N" << 1 << 2 << F{-0.001} << 5;
        // Figures never widen a text column.
        QTest::newRow("a text column keeps its width") << "C" << 5 << 0 << F{123456789012.0} << 5;
    }
    void numberColumnWidths() {
        QFETCH(QString, type);
        QFETCH(int, duz);
        QFETCH(int, dec);
        QFETCH(QList<double>, figures);
        QFETCH(int, width);
        Scratch s;
        MyKOLONA_LIST cols{col("N", "Iznos", qPrintable(type), duz, dec)};
        List rows;
        for (double f : figures)
            rows.push_back(row({Value(f, dec)}));
        xlsxtest::Sheet x = readBack(LXW_EXPORT(Value(), cols, rows, "sirina", false));
        QVERIFY2(x.ok, qPrintable(x.error));
        QCOMPARE(x.width("A"), std::max(width, 5));   // "Iznos" takes 5
        QCOMPARE(x.value("A2").toDouble(), figures[0]);
    }

    // Every kind of row widens its number column: coloured cells, the totals row, post rows.
    void figuresOfEveryRowKind() {
        Scratch s;
        MyKOLONA_LIST cols{col("D", "Boja", "N", 12, 2), col("T", "Zbir", "N", 12, 2),
                           col("P", "Posle", "N", 12, 2), col("S", "Sitno", "N", 12, 2)};
        // aTOTAL's second item is the value written in the totals row.
        cols[1].lTOTAL = true;
        cols[1].aTOTAL.list()[1] = Value(-30702798560.0, 2);
        const Value red(RGB(255, 0, 0));
        // A cell given as a list carries its value first and its background colour third.
        List rows{row({Value(List{Value(30702798560.0, 2), Value(), red}), Value(1.0, 2),
                       Value(1.0, 2), Value(1.0, 2)})};
        // The post row has empty cells in the first two columns, so only C and D take figures from
        // it.
        List post{row({Value(), Value(), Value(123456789012.0, 2), Value(2.0, 2)})};
        xlsxtest::Sheet x =
            readBack(LXW_EXPORT(Value(), cols, rows, "vrste redova", false, Value(post), Value()));
        QVERIFY2(x.ok, qPrintable(x.error));
        QCOMPARE(x.cell("A2")["fill"].toString(), QString("FF0000"));
        QCOMPARE(x.width("A"), 17);   // 30,702,798,560.00
        QCOMPARE(x.width("B"), 18);   // -30,702,798,560.00 in the totals row
        QCOMPARE(x.width("C"), 18);   // 123,456,789,012.00
        // 1.00 and 2.00 fit, so D keeps 12 + 2.
        QCOMPARE(x.width("D"), 14);
    }

    // The header row is as tall as the most lines a title takes, wrapped in its column.
    void headerRowHeight_data() {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<double>("height");
        // -1 means the row keeps the default height because every title fits on one line.
        QTest::newRow("one line") << QStringList{"Cena", "Tip transakcije"} << -1.0;
        QTest::newRow("empty title") << QStringList{""} << -1.0;
        // Three lines at 15 points each give 45.
        QTest::newRow("three lines") << QStringList{"Ukupno", "Osnovica\nposebne\nstope"} << 45.0;
        QTest::newRow("the tallest counts")
            << QStringList{"Oslobođeno\nPDV-a", "PDV\nopšte\nstope", "B.E."} << 45.0;
        // Width 12 (not the first line, "Tip"): "vrlo duga" and "reč naslova" go apart.
        QTest::newRow("a later line wraps") << QStringList{"Tip\nvrlo duga reč naslova"} << 45.0;
        // In width 12 the 26 letters break into lines of 12, 12 and 2; with "A" that makes four
        // lines, 60 points.
        QTest::newRow("a long word breaks") << QStringList{"A\nabcdefghijklmnopqrstuvwxyz"} << 60.0;
    }
    void headerRowHeight() {
        QFETCH(QStringList, titles);
        QFETCH(double, height);
        Scratch s;
        MyKOLONA_LIST cols;
        List cells;
        for (const QString &t : titles) {
            // Each title gets its own text column of width 12, holding an "x" in the data row.
            cols.push_back(col("X", t.toUtf8().constData(), "C", 12));
            cells.push_back(Value("x"));
        }
        List rows{row(cells)};
        // One heading line puts the header in row 2, the only row whose height may change.
        List heading{Value("zaglavlje")};
        xlsxtest::Sheet x = readBack(
            LXW_EXPORT(Value(), cols, rows, "visina", false, Value(), Value(heading), false));
        QVERIFY2(x.ok, qPrintable(x.error));
        QCOMPARE(x.text("A2"), titles[0]);
        QCOMPARE(x.height(2), height);
        QCOMPARE(x.height(1), -1.0);
        QCOMPARE(x.height(3), -1.0);
    }

    void headingForms() {
        Scratch s;
        MyKOLONA_LIST cols{col("A", "Prva", "C", 5), col("B", "Druga", "N", 8)};
        List rows{row({Value("x"), Value(1)})};
        // No heading lines: the header is the first row and only it is frozen.
        xlsxtest::Sheet plain = readBack(LXW_EXPORT(Value(), cols, rows, "bez zaglavlja", false));
        QVERIFY2(plain.ok, qPrintable(plain.error));
        QCOMPARE(plain.text("A1"), QString("Prva"));
        QCOMPARE(plain.freeze(), QString("A2"));
        // A heading item that is a list fills the columns of its row.
        List heading{Value("naslov"), Value(List{Value("a"), Value("b"), Value("c")})};
        xlsxtest::Sheet spread = readBack(
            LXW_EXPORT(Value(), cols, rows, "sa zaglavljem", false, Value(), Value(heading)));
        QVERIFY2(spread.ok, qPrintable(spread.error));
        QCOMPARE(spread.text("A1"), QString("naslov"));
        QCOMPARE(spread.text("A2"), QString("a"));
        QCOMPARE(spread.text("B2"), QString("b"));
        QCOMPARE(spread.text("C2"), QString("c"));
        QCOMPARE(spread.text("A3"), QString("Prva"));
        // The freeze falls below both heading rows and the header.
        QCOMPARE(spread.freeze(), QString("A4"));
        QCOMPARE(s.opened.size(), std::size_t(0));   // open flag false
    }

    void emptyColumnList() {
        Scratch s;
        // The starting values differ from the expected ones, so the checks prove the hook ran and
        // overwrote both.
        std::optional<int> headerSeen = 99;
        int lastSeen = -1;
        // The hook receives the header row, or none, and the last row used, both counted from 0
        // (hookWritesSum gets 1 and 3 for a header in sheet row 2).
        LXW_HOOK hook = [&](lxw_worksheet *, lxw_workbook *, std::optional<int> header, int last,
                            const LxwFormats &) {
            headerSeen = header;
            lastSeen = last;
        };
        List rows{row({Value("x")}), row({Value("y")})};
        // One heading line and two rows with an empty column list: the rows write nothing, but the
        // hook still runs.
        std::string path = LXW_EXPORT(Value(), {}, rows, "bez kolona", false, Value(),
                                      Value(List{Value("h")}), true, false, hook);
        xlsxtest::Sheet x = readBack(path);
        QVERIFY2(x.ok, qPrintable(x.error));
        // With no header there is nothing to freeze.
        QCOMPARE(x.freeze(), QString());
        QCOMPARE(x.root["widths"].toObject().size(), 0);
        QCOMPARE(x.cellCount(), 1);   // only the heading line
        QVERIFY(!headerSeen.has_value());
        QCOMPARE(lastSeen, 3);   // the header row's place stays counted
    }

    // A hidden column takes no sheet column; every visible one keeps its own width.
    void hiddenColumn() {
        Scratch s;
        MyKOLONA_LIST cols{col("A", "Naziv", "C", 6), col("H", "Skriveno", "C", 30),
                           col("B", "Iznos", "N", 10, 2)};
        // lVIDLJIVA false drops the column from the sheet, so B holds the third column.
        cols[1].lVIDLJIVA = false;
        List rows{row({Value("dugačak tekst"), Value("ne vidi se"), Value(5.0, 2)})};
        xlsxtest::Sheet x = readBack(LXW_EXPORT(Value(), cols, rows, "skrivena", false));
        QVERIFY2(x.ok, qPrintable(x.error));
        QCOMPARE(x.text("A1"), QString("Naziv"));
        QCOMPARE(x.text("B1"), QString("Iznos"));
        QVERIFY(!x.has("C1"));
        QCOMPARE(x.text("A2"), QString("dugačak tekst"));
        QCOMPARE(x.value("B2").toDouble(), 5.0);
        QCOMPARE(x.width("A"), 14);   // the text's 14 bytes ("č" counts 2)
        // The number column takes its length plus decimals, 10 + 2.
        QCOMPARE(x.width("B"), 12);
        // -1 shows that the third sheet column was never set, because the hidden column took no
        // place.
        QCOMPARE(x.width("C"), -1);
    }

    void totalsRow_data() {
        QTest::addColumn<bool>("hiddenTotal");
        QTest::addColumn<bool>("callback");
        QTest::addColumn<bool>("noTotals");
        QTest::addColumn<int>("maxRow");
        // The header takes row 1, the data rows 2-3 and the totals row 4, and the post row lands
        // in row 5.
        QTest::newRow("pair total") << false << false << false << 5;
        QTest::newRow("callback total") << false << true << false << 5;
        // A hidden column that asks for a total still gives a totals row, but no cell is written
        // in it.
        QTest::newRow("hidden column asks for it") << true << false << false << 5;
        // Suppressing totals moves the post row up to row 4.
        QTest::newRow("suppressed") << false << false << true << 4;
    }
    void totalsRow() {
        QFETCH(bool, hiddenTotal);
        QFETCH(bool, callback);
        QFETCH(bool, noTotals);
        QFETCH(int, maxRow);
        Scratch s;
        MyKOLONA_LIST cols{col("T", "Tekst", "C", 5), col("H", "Skriven", "N", 5),
                           col("N", "Broj", "N", 8, 2)};
        cols[1].lVIDLJIVA = false;
        cols[1].lTOTAL = hiddenTotal;
        cols[2].lTOTAL = !hiddenTotal;
        // With no callback this pair value, 30, is what the totals row shows.
        cols[2].aTOTAL.list()[1] = Value(30.0, 2);
        int calledWith = 0;
        if (callback)
            cols[2].bTOTAL = Value(Callback([&](List &args) {
                calledWith = args.size() >= 2 ? int(args[1].num()) : -1;
                return Value(99.5, 2);
            }));
        List rows{row({Value("a"), Value(1), Value(10.0, 2)}),
                  row({Value("b"), Value(2), Value(20.0, 2)})};
        // A post row shows where the totals row stood, even when it holds no cell.
        List post{row({Value("posle")})};
        xlsxtest::Sheet x = readBack(LXW_EXPORT(Value(), cols, rows, "zbir", false, Value(post),
                                                Value(), true, false, {}, noTotals));
        QVERIFY2(x.ok, qPrintable(x.error));
        QCOMPARE(x.maxRow(), maxRow);
        // The post row marks where the totals row ended, whether or not it held a cell.
        QCOMPARE(x.text(QString("A%1").arg(maxRow)), QString("posle"));
        if (noTotals)
            return;
        // The text column has no total, so its cell in the totals row is not written.
        QVERIFY(!x.has("A4"));   // a column without a total stays empty
        if (hiddenTotal) {
            QVERIFY(!x.has("B4"));
        } else {
            QCOMPARE(x.value("B4").toDouble(), callback ? 99.5 : 30.0);
            QCOMPARE(x.cell("B4")["format"].toString(), QString("#,##0.00;-#,##0.00;\"\""));
        }
        if (callback)
            QCOMPARE(calledWith, 3);
    }

    // Coloured cells share one format per column and colour pair.
    void colourFormatsShared() {
        Scratch s;
        MyKOLONA_LIST cols{col("A", "A", "C", 5), col("B", "B", "N", 8, 2)};
        // The column's own colours show on its header cell A1, which has no heading above it.
        cols[0].nBACKCOLOR = Value(RGB(0, 0, 255));
        cols[0].nFORECOLOR = Value(RGB(255, 255, 0));
        Value red(RGB(255, 0, 0));
        Value black(0);
        // The colour list holds the value, an empty second item, the background and then the
        // foreground.
        auto coloured = [](Value v, Value back, Value fore) {
            return Value(List{v, Value(), back, fore});
        };
        List rows{row({coloured(Value("x"), red, Value()), coloured(Value(1.0, 2), red, Value())}),
                  row({coloured(Value("y"), red, Value()), coloured(Value(2.0, 2), red, black)}),
                  row({Value("z"), coloured(Value(3.0, 2), red, Value())})};
        xlsxtest::Sheet x = readBack(LXW_EXPORT(Value(), cols, rows, "boje", false));
        QVERIFY2(x.ok, qPrintable(x.error));
        QCOMPARE(x.cell("A1")["fill"].toString(), QString("0000FF"));
        QCOMPARE(x.cell("A1")["font"].toString(), QString("FFFF00"));
        QCOMPARE(x.cell("A2")["fill"].toString(), QString("FF0000"));
        // Cells with the same column and colour pair share one style; the same red in another
        // column gets a style of its own.
        QCOMPARE(x.cell("A2")["style"], x.cell("A3")["style"]);
        QCOMPARE(x.cell("B2")["style"], x.cell("B4")["style"]);
        QVERIFY(x.cell("A2")["style"] != x.cell("B2")["style"]);
        QCOMPARE(x.cell("B2")["format"].toString(), QString("#,##0.00;-#,##0.00;\"\""));
        QCOMPARE(x.cell("B3")["font"].toString(), QString("000000"));   // black is a colour
        QCOMPARE(x.cell("B3")["fill"].toString(), QString("FF0000"));
        // Adding a foreground colour gives B3 a different style from the red-only cells.
        QVERIFY(x.cell("B3")["style"] != x.cell("B2")["style"]);
        // An uncoloured cell in a coloured column gets no fill.
        QVERIFY(x.cell("A4")["fill"].isNull());
    }

    void texts_data() {
        QTest::addColumn<bool>("utf8Flag");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        // Valid UTF-8 text is kept as it stands even with the flag false.
        QTest::newRow("cyrillic, flag false")
            << false << QByteArray("Ђорђе Петровић џ") << QString("Ђорђе Петровић џ");
        QTest::newRow("typographic, flag false")
            << false << QByteArray("„Navodnici“ ‘a’ — … €") << QString("„Navodnici“ ‘a’ — … €");
        QTest::newRow("latin letters, flag false")
            << false << QByteArray("čćđšž ČĆĐŠŽ") << QString("čćđšž ČĆĐŠŽ");
        // With the flag false, bytes that are not valid UTF-8 are read as Windows-1250, as the
        // expected text shows.
        QTest::newRow("windows-1250, flag false") << false
                                                  << QByteArray("\xE8"
                                                                "a\xF0"
                                                                "a\x9A")
                                                  << QString("čađaš");
        // In data cells the en dash becomes a hyphen.
        QTest::newRow("en dash in a cell") << false << QByteArray("1–2") << QString("1-2");
        // With the flag true, each invalid byte becomes U+FFFD, including the lead byte cut off at
        // the end.
        QTest::newRow("broken utf-8, flag true") << true
                                                 << QByteArray("a\xFF"
                                                               "b\xC3")
                                                 << QString("a\uFFFDb\uFFFD");
        // Control characters are written in the spreadsheet XML's _xHHHH_ escape form, which
        // openpyxl reads back literally.
        QTest::newRow("control characters") << true
                                            << QByteArray("a\x01"
                                                          "b\x1F"
                                                          "c")
                                            << QString("a_x0001_b_x001F_c");
    }
    void texts() {
        QFETCH(bool, utf8Flag);
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        Scratch s;
        // The dashes in the title and heading test that the replacement is limited to data cells.
        MyKOLONA_LIST cols{col("A", "Naslov – crta", "C", 10)};
        List heading{Value("Zaglavlje – crta")};
        List rows{row({Value(input.toStdString())})};
        xlsxtest::Sheet x = readBack(
            LXW_EXPORT(Value(), cols, rows, "tekstovi", false, Value(), Value(heading), utf8Flag));
        QVERIFY2(x.ok, qPrintable(x.error));
        QCOMPARE(x.text("A1"), QString("Zaglavlje – crta"));   // not replaced outside cells
        QCOMPARE(x.text("A2"), QString("Naslov – crta"));
        QCOMPARE(x.text("A3"), expected);
    }

    // Values of another type than their column, short rows, rows that are no list: a valid
    // workbook with what can be written.
    void badRows() {
        Scratch s;
        MyKOLONA_LIST cols{col("C", "Tekst", "C", 5), col("N", "Broj", "N", 8, 2),
                           col("D", "Datum", "D", 10)};
        // The bare column has no field, title or type, so D1 stays empty.
        MyKOLONA bare;   // nothing set but visibility
        cols.push_back(bare);
        // The first row puts a number in the text column and text in the number and date columns;
        // each is written as its own type.
        List rows{row({Value(12.5, 2), Value("zbir"), Value("zbir"), Value("bez naslova")}),
                  row({Value("samo prvi")}),
                  Value("nije red"),
                  row({Value(true), Value(std::numeric_limits<double>::quiet_NaN(), 2),
                       Value(List{Value(1)})}),
                  row({Value(Callback([](List &) { return Value(); })),
                       Value(std::numeric_limits<double>::infinity(), 2), Value()}),
                  row({Value(List{}), Value(List{Value(7.0, 2), Value(), Value("x"), Value(3)}),
                       Value(Date::fromYmd(2021, 3, 5))})};
        std::string path = LXW_EXPORT(Value(), cols, rows, "los ulaz", false);
        QVERIFY(!path.empty());
        xlsxtest::Sheet x = readBack(path);
        QVERIFY2(x.ok, qPrintable(x.error));
        QCOMPARE(x.value("A2").toDouble(), 12.5);
        QCOMPARE(x.text("B2"), QString("zbir"));
        QCOMPARE(x.text("C2"), QString("zbir"));
        QCOMPARE(x.text("D1"), QString());
        QCOMPARE(x.text("D2"), QString("bez naslova"));
        // The untitled column takes the width of "bez naslova", 11 bytes.
        QCOMPARE(x.width("D"), 11);
        QCOMPARE(x.text("A3"), QString("samo prvi"));
        QVERIFY(!x.has("B3"));
        // The row that is not a list leaves sheet row 4 empty but still takes its place.
        QVERIFY(!x.has("A4"));
        // A true value becomes a boolean cell.
        QCOMPARE(x.cell("A5")["type"].toString(), QString("b"));
        QVERIFY(x.value("B5").isNull());   // no spreadsheet number for NaN
        // A list in the date column is written through its first item.
        QCOMPARE(x.value("C5").toDouble(), 1.0);
        // Infinity, like NaN, is left without a number.
        QVERIFY(x.value("B6").isNull());
        QCOMPARE(x.value("B7").toDouble(), 7.0);
        // The list's fourth item, 3, becomes the font colour; its third item "x" is not a number.
        QCOMPARE(x.cell("B7")["font"].toString(), QString("000003"));
        QCOMPARE(x.text("C7"), QString("05.03.2021"));
        // None of these odd values raises a message box.
        QVERIFY(s.messages.empty());
    }

    // Rows past the sheet's last row are counted and reported, the rest is written.
    void rowsPastTheSheet() {
        Scratch s;
        // With the header in row 1, these rows reach row 1,048,577, one past the sheet's last row.
        List rows(std::size_t(1048576), Value());   // rows 2 .. 1,048,577
        rows.back() = row({Value("posljednji")});
        std::string path = LXW_EXPORT(Value(), {col("A", "A", "C", 5)}, rows, "predugo", true);
        QVERIFY(!path.empty());
        // One message reports the limit, the count of rows not written and the file's path.
        QCOMPARE(s.messages.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(s.messages[0]),
                 QString::fromStdString("Radni list prima najviše 1.048.576 redova.\n"
                                        "Neupisanih redova: 1\n" +
                                        path));
        // Even a cut-short workbook is still opened.
        QCOMPARE(s.opened.size(), std::size_t(1));
    }

    void emptyRows() {
        Scratch s;
        // With no rows nothing is written and an empty path comes back.
        std::string path = LXW_EXPORT(Value(), {col("A", "A", "C", 5)}, {}, "prazno", true);
        QCOMPARE(path, std::string());
        QCOMPARE(s.messages.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(s.messages[0]), QString("Nema ništa za pregled!"));
        // TMP holds no file at all, not even a partial one.
        QCOMPARE(QDir(QString::fromStdString(s.tmp())).entryList(QDir::Files).size(), 0);
        QVERIFY(s.opened.empty());
    }

    void oddTitles_data() {
        QTest::addColumn<bool>("utf8Flag");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("file");
        // Slashes become dashes, colons disappear, and ?, * and the quote are dropped.
        QTest::newRow("times and slashes") << false << "PIB 2024/03 12:30:00 a?b*c\"d"
                                           << "PIB 2024-03 123000 abcd.xlsx";
        // With the flag false the Serbian letters are transliterated to ASCII, with Đ written as
        // DJ.
        QTest::newRow("serbian letters to ascii") << false << "Đorđe Šćepanović žč"
                                                  << "DJordje Scepanovic zc.xlsx";
        // Cyrillic is first turned into Latin and then into ASCII the same way.
        QTest::newRow("cyrillic to latin") << false << "Ђорђе"
                                           << "DJordje.xlsx";
        QTest::newRow("letters kept") << true << "Đorđe šž"
                                      << "Đorđe šž.xlsx";
        // A name left empty becomes a single underscore.
        QTest::newRow("empty") << false << ""
                               << "_.xlsx";
        QTest::newRow("only removed characters") << false << "::??"
                                                 << "_.xlsx";
        QTest::newRow("control characters") << false << "a\nb\tc\x7f"
                                            << "abc.xlsx";
        // Long titles are cut to 200 characters before the extension.
        QTest::newRow("too long") << false << QString(300, 'x') << QString(200, 'x') + ".xlsx";
        // A name made only of dots also becomes an underscore.
        QTest::newRow("dots") << false << ".."
                              << "_.xlsx";
    }
    void oddTitles() {
        QFETCH(bool, utf8Flag);
        QFETCH(QString, title);
        QFETCH(QString, file);
        Scratch s;
        std::string path = LXW_EXPORT(Value(), {col("A", "A", "C", 5)}, {row({Value("x")})},
                                      title.toStdString(), true, Value(), Value(), utf8Flag);
        QCOMPARE(QString::fromStdString(path), QString::fromStdString(s.tmp()) + file);
        QVERIFY(QFile::exists(QString::fromStdString(path)));
        // Every name produced must still give a workbook the reader can open.
        QVERIFY(readBack(path).ok);
    }

    // A workbook that cannot be written is reported with its path and never opened.
    void unwritable_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("folder missing") << "missing";
        QTest::newRow("folder is a file") << "file";
        QTest::newRow("disk full") << "full";
    }
    void unwritable() {
        QFETCH(QString, how);
        Scratch s;
        if (how == "full")   // every write to the workbook fails for want of space
            QVERIFY(QFile::link("/dev/full", QString::fromStdString(s.tmp() + "neupisiv.xlsx")));
        else
            QDir(QString::fromStdString(s.tmp())).removeRecursively();
        if (how == "file") {
            QFile f(QString::fromStdString(s.folder + "TMP"));
            // Opening the path for writing creates an empty file named TMP where the folder should
            // be.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        std::string path =
            LXW_EXPORT(Value(), {col("A", "A", "C", 5)}, {row({Value("x")})}, "neupisiv", true);
        QCOMPARE(path, std::string());
        QVERIFY(s.opened.empty());
        QCOMPARE(s.messages.size(), std::size_t(1));
        QCOMPARE(
            QString::fromStdString(s.messages[0]),
            QString::fromStdString("Nije moguće zapisati fajl:\n" + s.tmp() + "neupisiv.xlsx"));
    }

    // A hook adds a sum under a column, in the row after the data.
    void hookWritesSum() {
        Scratch s;
        MyKOLONA_LIST cols{col("T", "Tekst", "C", 5), col("IZNOS", "Iznos", "N", 10, 2)};
        List rows{row({Value("a"), Value(1.5, 2)}), row({Value("b"), Value(2.25, 2)})};
        int hookCalls = 0;
        LXW_HOOK hook = [&](lxw_worksheet *ws, lxw_workbook *wb, std::optional<int> header,
                            int last, const LxwFormats &formats) {
            ++hookCalls;
            QVERIFY(ws && wb);
            // With one heading line the header is row 1 counted from 0, and the last data row is
            // 3.
            QCOMPARE(header.value_or(-1), 1);
            QCOMPARE(last, 3);
            // The hook receives one format per column.
            QCOMPARE(formats.size(), std::size_t(2));
            // The sum goes in the row after last, over the data rows between the header and last.
            LXW_PISI_ZBIR(ws, "IZNOS", cols, formats, last, header);
        };
        xlsxtest::Sheet x =
            readBack(LXW_EXPORT(Value(), cols, rows, "formula", false, Value(),
                                Value(List{Value("zaglavlje")}), true, false, hook));
        QVERIFY2(x.ok, qPrintable(x.error));
        QCOMPARE(hookCalls, 1);
        // The formula covers sheet rows 3-4, the two data rows.
        QCOMPARE(x.text("B5"), QString("=SUM(B3:B4)"));
        QCOMPARE(x.cell("B5")["format"].toString(), QString("#,##0.00;-#,##0.00;\"\""));
    }

    // Post rows follow the data exactly like data rows.
    void postRows() {
        Scratch s;
        MyKOLONA_LIST cols{col("T", "Tekst", "C", 5), col("N", "Broj", "N", 8, 2)};
        // A post row goes through the same typing and formats as a data row.
        List post{row({Value("posle"), Value(9.0, 2)})};
        xlsxtest::Sheet x = readBack(
            LXW_EXPORT(Value(), cols, {row({Value("a"), Value(1)})}, "posle", false, Value(post)));
        QVERIFY2(x.ok, qPrintable(x.error));
        QCOMPARE(x.text("A3"), QString("posle"));
        QCOMPARE(x.value("B3").toDouble(), 9.0);
    }

    void browseObject() {
        Scratch s;
        LxwBrowse b;
        b.aKOLONE = {col("T", "Tekst", "C", 5)};
        b.aNIZ = {row({Value("red")})};
        b.cNASLOV = "pregled";
        // The heading callback receives the object itself, so it can use its title.
        b.bZAG_EXPORT = [](const LxwBrowse &o) { return Value(List{Value(o.cNASLOV)}); };
        b.bPOST_ZBIR = [](bool) { return Value(List{row({Value("kraj")})}); };
        // FUNC_LXW opens the result, so the opener's record gives the path to read back.
        FUNC_LXW(b);
        QCOMPARE(s.opened.size(), std::size_t(1));
        xlsxtest::Sheet x = readBack(s.opened[0]);
        QVERIFY2(x.ok, qPrintable(x.error));
        QCOMPARE(x.text("A1"), QString("pregled"));
        QCOMPARE(x.text("A3"), QString("red"));
        QCOMPARE(x.text("A4"), QString("kraj"));
    }

    void cleanTexts() {
        // Every en dash is replaced, including one at the very end.
        QCOMPARE(IZBACI_XLSX_SMETNJE("a–b–"), std::string("a-b-"));
        QVERIFY(lxwIsValidUtf8("čćđ Ђ €"));
        QVERIFY(!lxwIsValidUtf8("\xC0\xAF"));       // overlong
        QVERIFY(!lxwIsValidUtf8("\xED\xA0\x80"));   // surrogate
        // U+FFFF is a noncharacter and is rejected like the overlong and surrogate forms.
        QVERIFY(!lxwIsValidUtf8("\xEF\xBF\xBF"));   // not a character
        std::string longText(40000, 'a');
        // 32767 is the spreadsheet's limit on characters in a cell.
        QCOMPARE(lxwLimitCellText(longText).size(), std::size_t(32767));
        std::string longLetters;
        for (int i = 0; i < 20000; ++i)
            longLetters += "č";
        std::string cut = lxwLimitCellText(longLetters);
        // Each "č" is two bytes, so 20,000 letters fit within 32,767 characters although they take
        // 40,000 bytes.
        QCOMPARE(cut.size(), std::size_t(40000));   // 20,000 letters fit
        // The cut never splits a letter's bytes, so the result stays valid UTF-8.
        QVERIFY(lxwIsValidUtf8(cut));
    }
};

QTEST_MAIN(TestLxwExport)
#include "tst_lxw_exp.moc"
