// ctest-label: locale
#include <QtTest>

#include <clocale>

#include "base/dates.h"
#include "base/letters.h"
#include "base/parse.h"
#include "base/words.h"

using namespace veldra;
// Registers Value with the meta-type system so that QList<Value> can be used as a data column in
// csv_data.
Q_DECLARE_METATYPE(veldra::Value)

namespace {
// Reads the bytes as UTF-8 with an explicit length, matching SLOVIMA's output while G_ISUTF8 is
// on.
QString q(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}   // namespace

class TstWords : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // An empty locale name takes the locale from the environment. The date format makes CSV
        // date fields read day, then month, then year.
        std::setlocale(LC_ALL, "");
        setDateFormat("dd.mm.yyyy");
        setEpoch(1935);
    }
    // init and cleanup run around every test function, so each one starts in UTF-8 mode and a test
    // that switches it off does not affect the next.
    void init() { G_ISUTF8(true); }
    void cleanup() { G_ISUTF8(false); }

    void slovima_data() {
        QTest::addColumn<double>("amount");
        QTest::addColumn<int>("dec");
        QTest::addColumn<QString>("words");
        // Words are joined with no blanks and written in capitals, and the decimals follow as a
        // fraction over 100. 1234.56 splits into 1 thousand and 234, then 56/100.
        QTest::newRow("1234.56") << 1234.56 << 2
                                 << "JEDNAHILJADADVESTOTRIDESETČETIRI dinara 56/100";
        // A count ending in one takes "dinar", as with 21, 101 and 1001001, while 11 and 111 take
        // "dinara".
        QTest::newRow("21") << 21.0 << 0 << "DVADESETJEDAN dinar";
        QTest::newRow("11") << 11.0 << 0 << "JEDANAEST dinara";
        QTest::newRow("111") << 111.0 << 0 << "STOJEDANAEST dinara";
        QTest::newRow("101") << 101.0 << 0 << "STOJEDAN dinar";
        QTest::newRow("1,001,001") << 1001001.0 << 0 << "JEDANMILIONJEDNAHILJADAJEDAN dinar";
        QTest::newRow("1,000") << 1000.0 << 0 << "JEDNAHILJADA dinara";
        // The thousand word changes its form with the count in front of it: one gives HILJADA, two
        // gives HILJADE, five gives HILJADA, and 22 again gives HILJADE.
        QTest::newRow("2,000") << 2000.0 << 0 << "DVEHILJADE dinara";
        QTest::newRow("5,000") << 5000.0 << 0 << "PETHILJADA dinara";
        QTest::newRow("12,000") << 12000.0 << 0 << "DVANAESTHILJADA dinara";
        QTest::newRow("22,000") << 22000.0 << 0 << "DVADESETDVEHILJADE dinara";
        QTest::newRow("1,000,000") << 1e6 << 0 << "JEDANMILION dinara";
        QTest::newRow("2,000,000") << 2e6 << 0 << "DVAMILIONA dinara";
        // Billions follow the same pattern: JEDNA before MILIJARDA, DVE with MILIJARDE, and PET
        // with MILIJARDI.
        QTest::newRow("1e9") << 1e9 << 0 << "JEDNAMILIJARDA dinara";
        QTest::newRow("2e9") << 2e9 << 0 << "DVEMILIJARDE dinara";
        QTest::newRow("5e9") << 5e9 << 0 << "PETMILIJARDI dinara";
        QTest::newRow("0") << 0.0 << 0 << "NULA dinara";
        // The fraction is always written with two digits over 100, even when dec is 1, so 0.5
        // gives 50/100.
        QTest::newRow("0.5") << 0.5 << 1 << "NULA dinara 50/100";
        QTest::newRow("200.05") << 200.05 << 2 << "DVESTO dinara 05/100";
        // The sign is dropped, so -5 reads the same as 5.
        QTest::newRow("-5") << -5.0 << 0 << "PET dinara";
        // The fraction is cut rather than rounded: 3.999 gives 99/100, not a carry to four.
        QTest::newRow("cents cut not rounded") << 3.999 << 3 << "TRI dinara 99/100";
        QTest::newRow("all hundreds and teens")
            << 914516.0 << 0 << "DEVETSTOČETRNAESTHILJADAPETSTOŠESNAEST dinara";
        QTest::newRow("60 and 4") << 64.0 << 0 << "ŠEZDESETČETIRI dinara";
        QTest::newRow("999,999,999,999")
            << 999999999999.0 << 0
            << "DEVETSTODEVEDESETDEVETMILIJARDIDEVETSTODEVEDESETDEVETMILIONA"
               "DEVETSTODEVEDESETDEVETHILJADADEVETSTODEVEDESETDEVET dinara";
        // From 10^12 upward the amount is written in digits instead of words.
        QTest::newRow("10^12 in digits") << 1e12 << 0 << "1000000000000 dinara";
        // Amounts too wide for the digit form come out as 20 asterisks.
        QTest::newRow("too wide") << 1e25 << 0 << "******************** dinara";
    }
    void slovima() {
        QFETCH(double, amount);
        QFETCH(int, dec);
        QFETCH(QString, words);
        QCOMPARE(q(SLOVIMA(Number{amount, dec})), words);
    }

    void slovimaOptions() {
        // A second argument of true puts EUR in place of "dinara", and the third argument picks
        // the currency code.
        QCOMPARE(q(SLOVIMA(Number{100, 0}, true)), QString("STO EUR"));
        QCOMPARE(q(SLOVIMA(Number{100, 0}, true, "USD")), QString("STO USD"));
        // A fourth argument of true leaves out both the currency word and the fraction, even
        // though dec is 2.
        QCOMPARE(q(SLOVIMA(Number{100, 2}, false, "EUR", true)), QString("STO"));
        QCOMPARE(q(SLOVIMA(Number{100.5, 2}, true)), QString("STO EUR 50/100"));
        // With G_ISUTF8 off, the first character is not UTF-8, so the result is compared as raw
        // bytes and not through q().
        G_ISUTF8(false);
        QCOMPARE(SLOVIMA(Number{4, 0}), std::string("\xC8"
                                                    "ETIRI dinara"));
    }

    void csv_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("sep");
        QTest::addColumn<QString>("types");
        QTest::addColumn<QList<Value>>("out");
        const Value feb1(Date::fromYmd(2024, 2, 1));
        // Each type letter reads one field. The number field drops its blanks and reads a comma as
        // the decimal point, giving 12.5 with two decimals.
        QTest::newRow("typed") << "Pera; 12,50 ;01.02.2024"
                               << ";"
                               << "CND" << QList<Value>{Value("Pera"), Value(12.5, 2), feb1};
        // Fields beyond the last type letter are dropped.
        QTest::newRow("fewer types") << "Pera; 12,50 ;01.02.2024"
                                     << ";"
                                     << "CN" << QList<Value>{Value("Pera"), Value(12.5, 2)};
        QTest::newRow("quoted separator") << "\"Pera, Zika\",5"
                                          << ","
                                          << "CN" << QList<Value>{Value("Pera, Zika"), Value(5)};
        // Blanks are kept in the last field.
        QTest::newRow("last keeps blanks") << "a, b "
                                           << ","
                                           << "CC" << QList<Value>{Value("a"), Value(" b ")};
        // Quotes around a field are removed and the blanks inside them are kept. A doubled quote
        // inside stays as two quote characters.
        QTest::newRow("quotes inside stay") << "\"a\"\"b\",\" c \""
                                            << ","
                                            << "CC" << QList<Value>{Value("a\"\"b"), Value(" c ")};
        QTest::newRow("empty last field") << "1,2,"
                                          << ","
                                          << "NNC" << QList<Value>{Value(1), Value(2), Value("")};
        // The result is as long as the field count when there are more types than fields.
        QTest::newRow("more types than fields") << "x"
                                                << ";"
                                                << "CCC" << QList<Value>{Value("x")};
        // A quote that is never closed is kept, and its field runs to the end of the line,
        // separators included.
        QTest::newRow("open quote runs to end")
            << "a;\"b;c"
            << ";"
            << "CCC" << QList<Value>{Value("a"), Value("\"b;c")};
        QTest::newRow("empty line") << ""
                                    << ";"
                                    << "C" << QList<Value>{Value("")};
        QTest::newRow("no types") << "a;b"
                                  << ";"
                                  << "" << QList<Value>{};
        // An unreadable number becomes 0 and an unreadable date becomes an empty Date.
        QTest::newRow("bad date and number") << "x;y"
                                             << ";"
                                             << "ND" << QList<Value>{Value(0), Value(Date{})};
    }
    void csv() {
        QFETCH(QString, line);
        QFETCH(QString, sep);
        QFETCH(QString, types);
        QFETCH(QList<Value>, out);
        std::vector<std::string> t;
        for (QChar c : types)
            t.push_back(std::string(1, c.toLatin1()));
        List got = CSV_PARSER(line.toStdString(), sep.toStdString(), t);
        QCOMPARE(qsizetype(got.size()), out.size());
        for (qsizetype i = 0; i < out.size(); ++i) {
            QVERIFY2(got[size_t(i)].exactlyEquals(out[i]), qPrintable(QString::number(i)));
            // Decimals are checked on their own as well, so a number must carry the decimal count
            // of its text, such as 2 for 12,50.
            QCOMPARE(got[size_t(i)].decimals(), out[i].decimals());
        }
    }

    void isparsiraj() {
        // The empty item inside the text is kept, but the empty tail after the last comma is not,
        // which gives four items.
        List l = ISPARSIRAJ("1,2,,3,");
        QCOMPARE(l.size(), size_t(4));
        QCOMPARE(l[0].text(), std::string("1"));
        QCOMPARE(l[2].text(), std::string(""));
        QCOMPARE(l[3].text(), std::string("3"));
        // With true, each item is read as a number, and an empty item becomes the number 0.
        List n = ISPARSIRAJ("1,2,,3,", true);
        QCOMPARE(n.size(), size_t(4));
        QCOMPARE(n[1].num(), 2.0);
        QCOMPARE(n[2].num(), 0.0);
        QVERIFY(n[2].isNumber());
        QVERIFY(ISPARSIRAJ("").empty());
        QVERIFY(ISPARSIRAJ("   ").empty());
        // The third argument sets the separator, and the items keep their blanks.
        List b = ISPARSIRAJ(" a ; b ", false, ";");
        QCOMPARE(b.size(), size_t(2));
        QCOMPARE(b[0].text(), std::string(" a "));
        QCOMPARE(b[1].text(), std::string(" b "));
    }

    void ranges() {
        // Items are split on commas and the blank after a comma is skipped. Each bound is padded
        // with blanks on the right up to the width, 3 here.
        KeyRanges r = PARSER("A-C, F", 3);
        QCOMPARE(r.size(), size_t(2));
        QCOMPARE(r[0].first, std::string("A  "));
        QCOMPARE(r[0].second, std::string("C  "));
        QCOMPARE(r[1].first, std::string("F  "));
        QCOMPARE(r[1].second, std::string("F  "));
        // The "R" argument pads on the left instead.
        KeyRanges rr = PARSER("A-C, F", 3, "R");
        QCOMPARE(rr[0].first, std::string("  A"));
        QCOMPARE(rr[0].second, std::string("  C"));
        QCOMPARE(rr[1].first, std::string("  F"));
        // A blank text gives one range running from all blanks up to HIGH(3).
        KeyRanges all = PARSER("  ", 3);
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(all[0].first, std::string("   "));
        QCOMPARE(all[0].second, std::string("\xFF\xFF\xFF"));
        QVERIFY(FIND_PARSER(all, Value("zzz")));
        // Bounds longer than the width are cut: "ABCDE" with width 2 becomes "AB".
        KeyRanges cut = PARSER("ABCDE-X", 2);
        QCOMPARE(cut[0].first, std::string("AB"));
        QCOMPARE(cut[0].second, std::string("X "));
        QCOMPARE(PARSER("A- B", 3)[0].second, std::string(" B "));   // bounds are not trimmed
        QVERIFY(FIND_PARSER(r, Value("B  ")));
        QVERIFY(FIND_PARSER(r, Value("F  ")));
        QVERIFY(!FIND_PARSER(r, Value("D  ")));
        QVERIFY(!FIND_PARSER(r, Value(5)));
        // A key shorter than the width, "B", is still found in the range A to C.
        QVERIFY(FIND_PARSER(r, Value("B")));
    }

    void bounds() {
        // HIGH(n) gives n bytes of 0xFF, and any width of zero or below gives an empty string.
        QCOMPARE(HIGH(3), std::string("\xFF\xFF\xFF"));
        QCOMPARE(HIGH(0), std::string());
        QCOMPARE(HIGH(-2), std::string());
        QCOMPARE(INCSTR2("ABC"), std::string("ABD"));
        // INCSTR2 raises the last byte; 0xFF wraps to a NUL byte with no carry into the byte
        // before it. An empty string becomes one byte of value 1.
        QCOMPARE(INCSTR2("A\xFF"), std::string("A\x00", 2));
        QCOMPARE(INCSTR2(""), std::string("\x01"));
    }
};

QTEST_GUILESS_MAIN(TstWords)
#include "tst_words.moc"
