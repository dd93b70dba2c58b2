// ctest-label: locale
#include <QtTest>

#include <clocale>

#include "base/dates.h"
#include "base/numbers.h"
#include "base/picture.h"
#include "core/error.h"

using namespace veldra;
// Registering Value lets it be a column type in data rows and a QFETCH target.
Q_DECLARE_METATYPE(veldra::Value)

namespace {
// Converting to QString makes QCOMPARE print both texts readably when they differ.
QString q(const std::string &s) { return QString::fromStdString(s); }
}   // namespace

// Number formatting and reading depend on the desktop locale, so this case runs under the locale
// test label.
class TstNumbers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Behave like the programs: the desktop's locale is in force.
        std::setlocale(LC_ALL, "");
        // Dates are written and read as dd.mm.yyyy in every slot below, for example "31.12.2024".
        setDateFormat("dd.mm.yyyy");
    }

    // A picture may start with a function part: "@", then letters, ended by a blank or tab. E
    // swaps the marks to a comma decimal and dot groups, and Z blanks an exact zero. In the
    // template, 9 is a digit, "," is a group mark, "." is the decimal point, and any other
    // character is literal. For example, 1234567.891 in the 17-wide template rounds to 1234567.89,
    // and the E swap gives "     1.234.567,89".
    void picture_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("out");
        const QString eu = "@EZ 99,999,999,999.99", us = "999,999,999,999.99";
        QTest::newRow("groups EZ") << 1234567.891 << eu << "     1.234.567,89";
        QTest::newRow("groups plain") << 1234567.891 << us << "      1,234,567.89";
        // An exact zero under Z blanks the whole 17-character width. The 0.004 row shows that a
        // value which only rounds to zero still prints its zeros.
        QTest::newRow("Z zero is blank") << 0.0 << eu << QString(17, ' ');
        QTest::newRow("Z tiny shows zeros") << 0.004 << eu << "             0,00";
        QTest::newRow("zero without Z") << 0.0 << us << "              0.00";
        QTest::newRow("negative grouped") << -1234.5 << eu << "        -1.234,50";
        // A group mark with no digit before it turns into a blank. A minus sign can take that
        // place, so -123 fits "9,999" as " -123".
        QTest::newRow("sign moves over comma") << -123.0 << "9,999"
                                               << " -123";
        QTest::newRow("negative below one") << -0.5 << "@EZ 999.99"
                                            << " -0,50";
        // A value that rounds to zero prints no minus sign.
        QTest::newRow("negative rounding to zero") << -0.004 << "@EZ 9999.99"
                                                   << "   0,00";
        // When the value does not fit, every digit and group-mark place becomes "*". The decimal
        // mark stays, still swapped by E.
        QTest::newRow("too wide") << 12345.678 << "@EZ 9999.99"
                                  << "****,**";
        QTest::newRow("no room for sign") << -999.99 << "@EZ 999.99"
                                          << "***,**";
        QTest::newRow("too wide grouped") << 1234567.0 << "@EZ 999,999"
                                          << "*******";
        // Rounding follows the decimal text rather than the binary double, with halves going away
        // from zero. So 2.675, 8.995 and 1.005 round up even though their doubles lie just below
        // the half.
        QTest::newRow("2.675") << 2.675 << "@EZ 9999.99"
                               << "   2,68";
        QTest::newRow("8.995") << 8.995 << "@EZ 9999.99"
                               << "   9,00";
        QTest::newRow("1.005") << 1.005 << "@EZ 9999.99"
                               << "   1,01";
        QTest::newRow("0.125") << 0.125 << "9.99"
                               << "0.13";
        // A whole part of zero prints as one 0 right before the point.
        QTest::newRow("whole zero as one 0") << 0.5 << "999.99"
                                             << "  0.50";
        QTest::newRow("fraction-only template") << 0.5 << "@EZ .99"
                                                << ",50";
        // A template with only a fractional part has no room for a whole digit or a minus sign, so
        // 1.5 and -0.5 both give stars.
        QTest::newRow("fraction-only too big") << 1.5 << "@EZ .99"
                                               << ",**";
        QTest::newRow("fraction-only negative") << -0.5 << ".99"
                                                << ".**";
        QTest::newRow("lower-case letters") << 1234.5 << "@ez 9,999.99"
                                            << "1.234,50";
        QTest::newRow("literal characters") << 12.0 << "99 kg"
                                            << "12 kg";
        QTest::newRow("no decimals rounds") << 2.5 << "999"
                                            << "  3";
        QTest::newRow("negative half rounds away") << -2.5 << "999"
                                                   << " -3";
        // 1e300, infinity and NaN cannot be shown, so they fill the template with stars.
        QTest::newRow("huge") << 1e300 << "999,999.99"
                              << "*******.**";
        QTest::newRow("infinity") << qInf() << "999"
                                  << "***";
        QTest::newRow("nan") << qQNaN() << "9.9"
                             << "*.*";
        // An empty template, including a picture that is only a function part, gives empty text.
        QTest::newRow("empty picture") << 5.0 << ""
                                       << "";
        QTest::newRow("function part only") << 5.0 << "@E"
                                            << "";
        QTest::newRow("Z on exact zero only") << 0.0 << "@Z 9.99"
                                              << "    ";
        // A tab ends the function part just as a blank does.
        QTest::newRow("tab ends function part") << 1.5 << "@E\t9.99"
                                                << "1,50";
    }
    void picture() {
        QFETCH(double, value);
        QFETCH(QString, picture);
        QFETCH(QString, out);
        QCOMPARE(q(formatPicture(value, picture.toStdString())), out);
    }

    // On paper a figure the picture cannot hold is written whole, in the picture's own marks.
    void pictureWhole_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("out");
        const QString report = "@EZ 999999999.99";   // a report's 12-wide amount column
        QTest::newRow("fits: the picture's own text") << 1234.5 << report << "     1234,50";
        QTest::newRow("zero stays blank") << 0.0 << report << QString(12, ' ');
        QTest::newRow("one milliard") << 1e9 << report << "1000000000,00";
        QTest::newRow("busy year") << 1566217697.8 << report << "1566217697,80";
        QTest::newRow("minus one hundred million") << -1e8 << report << "-100000000,00";
        QTest::newRow("largest N(14,2)") << 99999999999.99 << report << "99999999999,99";
        QTest::newRow("smallest N(14,2)") << -99999999999.99 << report << "-99999999999,99";
        QTest::newRow("fifteen digits") << 1234567890123.45 << report << "1234567890123,45";
        QTest::newRow("sixteen digits, the double's own text")
            << 12345678901234.56 << report << "12345678901234,56";
        // A halfway decimal rounds away from zero here too, also for negative values.
        QTest::newRow("rounds half away") << -1000000000.005 << report << "-1000000000,01";
        QTest::newRow("groups kept") << 1234567890.5 << "@EZ 99,999,999.99"
                                     << "1.234.567.890,50";
        QTest::newRow("points kept") << -1234567.5 << "9,999.99"
                                     << "-1,234,567.50";
        // Without a point in the template, the overflowing number prints with no decimals at all.
        QTest::newRow("no decimals") << 123456.0 << "@Z 999"
                                     << "123456";
        QTest::newRow("fraction-only template") << 1.5 << "@EZ .99"
                                                << "1,50";
        QTest::newRow("quantity") << 1234567890.1234 << "@EZ 99999999.999"
                                  << "1234567890,123";
        // Infinity and NaN are not widened; they still give stars.
        QTest::newRow("infinity is not an amount") << qInf() << "999"
                                                   << "***";
        QTest::newRow("nan is not an amount") << qQNaN() << "9.9"
                                              << "*.*";
    }
    void pictureWhole() {
        QFETCH(double, value);
        QFETCH(QString, picture);
        QFETCH(QString, out);
        QCOMPARE(q(formatPictureWhole(value, picture.toStdString())), out);
    }

    // numberText right-aligns in a width of 10, plus one place for the point and one per decimal.
    // For example, 1234.5 with 2 decimals is 13 wide. If the whole part with its sign needs more
    // than 10 places, the width becomes 20. Beyond 20 places, the text is 20 stars.
    void numberInField_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("dec");
        QTest::addColumn<QString>("plain");
        QTest::newRow("whole") << 7.0 << 0 << "         7";
        QTest::newRow("two decimals") << 1234.5 << 2 << "      1234.50";
        QTest::newRow("negative") << -1234.5 << 1 << "     -1234.5";
        QTest::newRow("wide positive") << 12345678901.0 << 0 << "         12345678901";
        QTest::newRow("wide negative") << -1000000000.0 << 0 << "         -1000000000";
        // -999999999 needs exactly 10 places with its sign, so it keeps the narrow width.
        QTest::newRow("still narrow") << -999999999.0 << 0 << "-999999999";
        QTest::newRow("beyond 20 digits") << 1e25 << 0 << QString(20, '*');
        // 1.005 rounds up to 1.01, so rounding works on the decimal text and not on the double
        // just below the half.
        QTest::newRow("rounds on 16 digits") << 1.005 << 2 << "         1.01";
    }
    void numberInField() {
        QFETCH(double, value);
        QFETCH(int, dec);
        QFETCH(QString, plain);
        QCOMPARE(q(numberText(value, dec)), plain);
        // numberTextTrim gives the same text without the padding.
        QCOMPARE(q(numberTextTrim(value, dec)), plain.trimmed());
    }

    void fieldAndDecimals() {
        // numberField takes the value, the width and optionally the decimals. -123 needs 4 places,
        // so a width of 3 gives three stars.
        QCOMPARE(q(numberField(12.345, 8, 2)), QString("   12.35"));
        QCOMPARE(q(numberField(-12.345, 3)), QString("-12"));
        QCOMPARE(q(numberField(-123.0, 3)), QString("***"));
        // numberDecimals counts the decimals in the number's short text. 0.1 + 0.2 counts as 0.3,
        // so it gives 1, and 1e20 has none.
        QCOMPARE(numberDecimals(2.675), 3);
        QCOMPARE(numberDecimals(12.0), 0);
        QCOMPARE(numberDecimals(1.5e-7), 8);
        QCOMPARE(numberDecimals(0.1 + 0.2), 1);
        QCOMPARE(numberDecimals(1e20), 0);
        // A Number carries a value and its decimal count. A sum or difference keeps the larger
        // count, and a product adds the counts: 1 + 2 gives 3 for 3.375. A quotient of two whole
        // numbers gets 2 decimals, so 1/3 prints as 0.33.
        Number a{1.5, 1}, b{2.25, 2};
        QCOMPARE(sumNumbers(a, b).dec, 2);
        QCOMPARE(diffNumbers(a, b).dec, 2);
        QCOMPARE(productNumbers(a, b).dec, 3);
        QCOMPARE(productNumbers(a, b).v, 3.375);
        QCOMPARE(quotientNumbers(Number{1, 0}, Number{3, 0}).dec, 2);
        QCOMPARE(q(numberText(quotientNumbers(Number{1, 0}, Number{3, 0}))),
                 QString("         0.33"));
    }

    // Division by zero goes to the error handler as a ZeroDiv record that allows a substitute. The
    // handler's Substitute answer of 0 becomes the quotient's value, and the quotient keeps 2
    // decimals.
    void zeroDivisorGoesToHandler() {
        ErrorRecord seen;
        auto old = setErrorHandler([&](ErrorRecord &r) {
            seen = r;
            return ErrorAnswer{ErrorAction::Substitute, Value(0)};
        });
        Number n = quotientNumbers(Number{5, 0}, Number{0, 0});
        QCOMPARE(n.v, 0.0);
        QCOMPARE(n.dec, 2);
        QCOMPARE(seen.genCode, GenCode::ZeroDiv);
        QVERIFY(seen.canSubstitute);
        setErrorHandler([](ErrorRecord &) { return ErrorAnswer{}; });
        // A handler's default answer and an absent handler both make divide return 0.
        QCOMPARE(divide(1, 0), 0.0);
        setErrorHandler(nullptr);
        QCOMPARE(divide(1, 0), 0.0);   // no handler: the default answer
        QCOMPARE(divide(1, 4), 0.25);
        setErrorHandler(old);
    }

    // FORMIRAJ_PICT takes the total length, with the point counted, and builds a picture from it.
    // A length of 14 with 2 decimals leaves 11 whole digits. Grouping puts a comma before every
    // third digit, counted from the point. eur selects "@EZ" and otherwise "@Z" is used.
    void formirajPict_data() {
        QTest::addColumn<int>("len");
        QTest::addColumn<int>("dec");
        QTest::addColumn<bool>("eur");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("pict");
        QTest::newRow("grouped") << 14 << 2 << true << true << "@EZ 99,999,999,999.99";
        QTest::newRow("plain eur") << 14 << 2 << true << false << "@EZ 99999999999.99";
        QTest::newRow("no decimals") << 10 << 0 << false << false << "@Z 9999999999";
        QTest::newRow("fraction only") << 3 << 2 << true << false << "@EZ .99";
        // Two decimals fill a length of 3 together with the point, so no whole digit is left. A
        // length of 2 gives the same ".99".
        QTest::newRow("too narrow") << 2 << 2 << false << false << "@Z .99";
        QTest::newRow("group of three") << 3 << 0 << false << true << "@Z 999";
        // Three whole digits get no group mark, because a comma needs a fourth digit before it.
        QTest::newRow("group of four") << 4 << 0 << false << true << "@Z 9,999";
    }
    void formirajPict() {
        QFETCH(int, len);
        QFETCH(int, dec);
        QFETCH(bool, eur);
        QFETCH(bool, group);
        QFETCH(QString, pict);
        QCOMPARE(q(FORMIRAJ_PICT(len, dec, eur, group)), pict);
    }

    void fractionOnlyFromFormirajPict() {
        // Without the group argument, the fraction-only picture still formats 0.5 as ",50".
        QCOMPARE(q(formatPicture(0.5, FORMIRAJ_PICT(3, 2, true))), QString(",50"));
    }

    // BEZ_DECIM formats with the picture, then replaces trailing zero decimals, and the point when
    // no decimals are left, with blanks. The width stays the same, so 12.5 in "999.99" becomes "
    // 12.5". Zeros before the point and stars are kept.
    void bezDecim_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("out");
        QTest::newRow("one decimal left") << 12.5 << "999.99"
                                          << "  12.5";
        QTest::newRow("whole") << 12.0 << "999.99"
                               << "    12";
        QTest::newRow("eur groups") << 1000.0 << "@E 9,999.99"
                                    << "   1.000";
        QTest::newRow("no point in template") << 120.0 << "999"
                                              << "120";
        QTest::newRow("zeros before the point stay") << 100.0 << "999.99"
                                                     << "   100";
        QTest::newRow("Z zero") << 0.0 << "@Z 99.99"
                                << "     ";
        QTest::newRow("asterisks") << 1000.0 << "99.99"
                                   << "**.**";
    }
    void bezDecim() {
        QFETCH(double, value);
        QFETCH(QString, picture);
        QFETCH(QString, out);
        QCOMPARE(q(BEZ_DECIM(value, picture.toStdString())), out);
    }

    // INTELI_VAL reads leading blanks, a sign and digits, and stops at the first character that
    // cannot continue the number. It returns the value and the count of decimals it read. When
    // both marks appear, the later one is the decimal mark. A comma on its own is always decimal.
    // A point on its own is decimal unless dotGroups is set.
    void reading_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dotGroups");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("dec");
        QTest::newRow("eur both marks") << "1.234,56" << false << 1234.56 << 2;
        QTest::newRow("us both marks") << "1,234.56" << false << 1234.56 << 2;
        QTest::newRow("decimal comma") << "12,5" << false << 12.5 << 1;
        QTest::newRow("decimal point") << "12.5" << false << 12.5 << 1;
        QTest::newRow("dot groups") << "12.5" << true << 125.0 << 0;
        QTest::newRow("1.234.567 dot groups") << "1.234.567" << true << 1234567.0 << 0;
        QTest::newRow("comma alone is decimal") << "1,234" << false << 1.234 << 3;
        QTest::newRow("comma alone, dot groups") << "1,234" << true << 1.234 << 3;
        QTest::newRow("1.234,56 dot groups") << "1.234,56" << true << 1234.56 << 2;
        QTest::newRow("unit after number") << " 42 kg" << false << 42.0 << 0;
        QTest::newRow("letters") << "abc" << false << 0.0 << 0;
        QTest::newRow("negative") << "-7" << false << -7.0 << 0;
        QTest::newRow("plus and blanks") << "\t\r\n +3.25x" << false << 3.25 << 2;
        QTest::newRow("point first") << "-.5" << false << -0.5 << 1;
        QTest::newRow("lone point") << "." << false << 0.0 << 0;
        QTest::newRow("empty") << "" << false << 0.0 << 0;
        QTest::newRow("sign only") << "-" << false << 0.0 << 0;
        // A second point ends the reading, so "1.2.3" gives 1.2 with one decimal.
        QTest::newRow("second point stops") << "1.2.3" << false << 1.2 << 1;
        // 400 nines overflow a double and come out as the largest double.
        QTest::newRow("huge") << QString(400, '9') << false << std::numeric_limits<double>::max()
                              << 0;
    }
    void reading() {
        QFETCH(QString, text);
        QFETCH(bool, dotGroups);
        QFETCH(double, value);
        QFETCH(int, dec);
        Number n = INTELI_VAL(text.toStdString(), dotGroups);
        QCOMPARE(n.v, value);
        QCOMPARE(n.dec, dec);
    }

    void readingHelpers() {
        // E2VAL reads a comma decimal with dot groups, and XVAL reads the reverse.
        QCOMPARE(E2VAL("1.234,5").v, 1234.5);
        QCOMPARE(XVAL("1,234.5").v, 1234.5);
        // readNumber stops at a comma, so "12,5" gives 12. Bytes that are not digits give 0.
        QCOMPARE(readNumber("12,5").v, 12.0);
        QCOMPARE(readNumber("\xFF\xC4").v, 0.0);
        QCOMPARE(readNumber("0.000001").dec, 6);
    }

    // XLS_VAL converts a cell value to a field type letter C, N or D. It returns nil when no
    // conversion applies, for example for logicals, lists in C, or other letters. whole rounds a
    // number before it becomes text, so 3.75 gives "4". Zero and nil become empty text.
    void xlsVal_data() {
        QTest::addColumn<Value>("in");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<Value>("out");
        Date d = Date::fromYmd(2024, 2, 1);
        QTest::newRow("number to C") << Value(3.75, 2) << "C" << false << Value("3.75");
        QTest::newRow("number to C whole") << Value(3.75, 2) << "C" << true << Value("4");
        QTest::newRow("text to N") << Value("12,5") << "N" << false << Value(12.5, 1);
        QTest::newRow("date to N") << Value(d) << "N" << false << Value(0);
        QTest::newRow("true to C is absent") << Value(true) << "C" << false << Value();
        QTest::newRow("true to N is absent") << Value(true) << "N" << false << Value();
        QTest::newRow("text to C trimmed") << Value("  a b ") << "C" << false << Value("a b");
        // Text becomes a date through the dd.mm.yyyy format. Text that is not a date gives the
        // empty date.
        QTest::newRow("text to D") << Value("01.02.2024") << "D" << false << Value(d);
        QTest::newRow("bad text to D") << Value("xx") << "D" << false << Value(Date{});
        QTest::newRow("date to C") << Value(d) << "C" << false << Value("01.02.2024");
        QTest::newRow("number to D") << Value(5) << "D" << false << Value(Date{});
        QTest::newRow("blank to N") << Value("   ") << "N" << false << Value(0);
        QTest::newRow("zero to C") << Value(0) << "C" << false << Value("");
        QTest::newRow("empty date to D") << Value(Date{}) << "D" << false << Value(Date{});
        QTest::newRow("false to D") << Value(false) << "D" << false << Value(Date{});
        QTest::newRow("empty list to N") << Value(List{}) << "N" << false << Value(0);
        QTest::newRow("list to C") << Value(List{1}) << "C" << false << Value();
        QTest::newRow("other type letter") << Value("x") << "L" << false << Value();
        QTest::newRow("nil to C") << Value() << "C" << false << Value("");
    }
    void xlsVal() {
        QFETCH(Value, in);
        QFETCH(QString, type);
        QFETCH(bool, whole);
        QFETCH(Value, out);
        Value got = XLS_VAL(in, type.toStdString(), whole);
        // exactlyEquals is used so that nil, empty text and the empty date are told apart. X2STR
        // puts both values into the failure message.
        QVERIFY2(got.exactlyEquals(out), qPrintable(q(X2STR(got)) + " <> " + q(X2STR(out))));
        // For numbers the decimal count must match as well, so 12.5 has to carry 1 decimal.
        if (out.isNumber())
            QCOMPARE(got.decimals(), out.decimals());
    }

    // VAR2STR gives text as it is, a date in the date format, the empty date as dots and blanks, a
    // number through numberText, and a logical as empty text. X2STR writes a readable form: nil,
    // list and unknown values as fixed markers, logicals as .T. and .F., and text in double
    // quotes, or in single quotes when the second argument is true.
    void valueTexts() {
        Date d = Date::fromYmd(2024, 12, 31);
        QCOMPARE(q(VAR2STR(Value("abc"))), QString("abc"));
        QCOMPARE(q(VAR2STR(Value(d))), QString("31.12.2024"));
        QCOMPARE(q(VAR2STR(Value(Date{}))), QString("  .  .    "));
        QCOMPARE(q(VAR2STR(Value(7))), QString("         7"));
        QCOMPARE(q(VAR2STR(Value(true))), QString());
        QCOMPARE(q(X2STR(Value())), QString("<nil>"));
        QCOMPARE(q(X2STR(Value(List{}))), QString("<niz>"));
        QCOMPARE(q(X2STR(Value(true))), QString(".T."));
        QCOMPARE(q(X2STR(Value(false))), QString(".F."));
        // An inner double quote is not escaped, so the text shows three quotes.
        QCOMPARE(q(X2STR(Value("a\"b"))), QString("\"a\"b\""));
        QCOMPARE(q(X2STR(Value("ab"), true)), QString("'ab'"));
        QCOMPARE(q(X2STR(Value(1234.5, 2))), QString("1234.50"));
        QCOMPARE(q(X2STR(Value(-3))), QString("-3"));
        // A date becomes a CTOD expression around its text in the date format.
        QCOMPARE(q(X2STR(Value(d))), QString("CTOD(\"31.12.2024\")"));
        QCOMPARE(q(X2STR(Value(Callback([](List &) { return Value(); })))), QString("<nepoznato>"));
    }

    void smallHelpers() {
        // BETWEEN is inclusive. A text is compared only over the bound's length, so "ABC" is not
        // above "AB", and an empty bound matches any text.
        QVERIFY(BETWEEN(Value("ABC"), Value("AB"), Value("AB")));
        QVERIFY(!BETWEEN(Value(5), Value(1), Value(4)));
        QVERIFY(BETWEEN(Value(4), Value(1), Value(4)));
        QVERIFY(BETWEEN(Value("B"), Value("A"), Value("C")));
        QVERIFY(BETWEEN(Value("X"), Value(""), Value("")));
        QVERIFY(BETWEEN(Value(Date::fromYmd(2024, 1, 2)), Value(Date::fromYmd(2024, 1, 1)),
                        Value(Date::fromYmd(2024, 1, 2))));
        // A text against numeric bounds is never between them.
        QVERIFY(!BETWEEN(Value("5"), Value(1), Value(9)));   // types do not mix
        // EQ treats a difference of 0.00005 as equal and 0.00011 as not equal.
        QVERIFY(EQ(1.00005, 1.0));
        QVERIFY(!EQ(1.00011, 1.0));
        QVERIFY(!EQ(-1.0, 1.0));
        // MM2PT turns 10 mm into 28.346 points. MM2PTX divides that further by 0.75.
        QCOMPARE(MM2PT(10), 28.346);
        QCOMPARE(MM2PTX(10), 28.346 / 0.75);
    }
};

// QTEST_GUILESS_MAIN provides only a QCoreApplication, because no widget is shown.
QTEST_GUILESS_MAIN(TstNumbers)
#include "tst_numbers.moc"
