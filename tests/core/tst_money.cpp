// The exact amount type: reading journal texts, rounding half away from zero, its text and
// double forms.
#include <QtTest>

#include "core/money.h"

using namespace veldra;

// Each slot with a _data partner runs once for every row that partner adds.
class TestMoney : public QObject {
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
    void rounds_data();
    void rounds();
    void doubleIsTheNearest();
    void fromDoubleReadsTheShortestText();
    void largeSumsStayExact();
    void groupsEveryDigit_data();
    void groupsEveryDigit();
};

// Each row: the text, how it reads, and the exact value as text with four decimals.
void TestMoney::reads_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("exact");
    // The Read results are stored as ints so they can go into an int data column.
    const int ok = int(Money::Read::Ok), bad = int(Money::Read::NotANumber),
              big = int(Money::Read::TooLarge), empty = int(Money::Read::Empty);
    QTest::newRow("plain") << "1661.01" << ok << "1661.0100";
    QTest::newRow("four decimals") << "151.0050" << ok << "151.0050";
    // Only the fifth decimal decides the rounding. A 5 goes away from zero, so 0.00005 becomes
    // 0.0001.
    QTest::newRow("fifth decimal 5 rounds away") << "0.00005" << ok << "0.0001";
    // The digits after the fifth do not add up: 2.12344999 keeps 2.1234.
    QTest::newRow("fifth decimal 4 stays") << "2.12344999" << ok << "2.1234";
    QTest::newRow("negative half rounds away") << "-0.00005" << ok << "-0.0001";
    QTest::newRow("plus sign") << "+3" << ok << "3.0000";
    QTest::newRow("leading point") << ".5" << ok << "0.5000";
    QTest::newRow("trailing point") << "7." << ok << "7.0000";
    // Leading zeros do not count toward the digit limit.
    QTest::newRow("leading zeros") << "000000000000000000000000000012.5" << ok << "12.5000";
    QTest::newRow("twenty digits")
        << "12345678901234567890.12" << ok << "12345678901234567890.1200";
    QTest::newRow("twenty-four digits")
        << "-999999999999999999999999" << ok << "-999999999999999999999999.0000";
    // At most 24 integer digits are accepted; a 25th gives TooLarge.
    QTest::newRow("twenty-five digits") << "1000000000000000000000000" << big << "0.0000";
    QTest::newRow("exponent") << "1e5" << bad << "0.0000";
    QTest::newRow("comma") << "120,50" << bad << "0.0000";
    QTest::newRow("unit after") << "12.5kg" << bad << "0.0000";
    QTest::newRow("inner blank") << "1 000.00" << bad << "0.0000";
    QTest::newRow("blank after sign") << "- 5" << bad << "0.0000";
    QTest::newRow("sign after") << "5-" << bad << "0.0000";
    QTest::newRow("two signs") << "--5" << bad << "0.0000";
    QTest::newRow("two points") << "1.2.3" << bad << "0.0000";
    QTest::newRow("sign alone") << "-" << bad << "0.0000";
    QTest::newRow("point alone") << "." << bad << "0.0000";
    QTest::newRow("word") << "dvadeset" << bad << "0.0000";
    // Empty text has its own result, Empty, which is distinct from NotANumber.
    QTest::newRow("empty") << "" << empty << "0.0000";
}

void TestMoney::reads() {
    QFETCH(QString, text);
    QFETCH(int, result);
    QFETCH(QString, exact);
    // The target starts at 99, so the rows expecting 0.0000 show that a failed read sets it to
    // zero.
    Money m = Money::whole(99);
    QCOMPARE(int(Money::read(text.toStdString(), m)), result);
    QCOMPARE(QString::fromStdString(m.text(4)), exact);
}

// Each row: units (ten-thousandths), decimals, the rounded text.
void TestMoney::rounds_data() {
    QTest::addColumn<qlonglong>("units");
    QTest::addColumn<int>("dec");
    QTest::addColumn<QString>("text");
    // Units are ten-thousandths: 450 is 0.0450, which rounds away from zero to 0.05.
    QTest::newRow("half cent up") << 450LL << 2 << "0.05";
    QTest::newRow("negative half cent away") << -450LL << 2 << "-0.05";
    QTest::newRow("just below half") << -449LL << 2 << "-0.04";
    // -49 units round to zero and print without a minus sign.
    QTest::newRow("negative to zero is zero") << -49LL << 2 << "0.00";
    QTest::newRow("whole") << 15000LL << 0 << "2";
    // 16611055 units are 1661.1055, which rounds up at the third decimal to 1661.11.
    QTest::newRow("151.0050 * 11") << 16611055LL << 2 << "1661.11";
    QTest::newRow("four kept") << -12345LL << 4 << "-1.2345";
}

void TestMoney::rounds() {
    QFETCH(qlonglong, units);
    QFETCH(int, dec);
    QFETCH(QString, text);
    const Money m = Money::fromUnits(units);
    QCOMPARE(QString::fromStdString(m.text(dec)), text);
    // rounded followed by text must agree with text used alone, so both round in the same way.
    QCOMPARE(QString::fromStdString(m.rounded(dec).text(dec)), text);
}

void TestMoney::doubleIsTheNearest() {
    // The double of a rounded amount prints back as that amount with 15 digits.
    for (long long cents : {1LL, 5LL, 101LL, 166101LL, -4500LL, 9999999999999LL}) {
        // Each amount is a whole number of cents, so the two decimals printed from the double must
        // match the exact text.
        const Money m = Money::fromUnits(cents * 100);
        QCOMPARE(QString::number(m.toDouble(), 'f', 2), QString::fromStdString(m.text(2)));
    }
    QCOMPARE(Money::fromUnits(-1).rounded(2).toDouble(), 0.0);
    // One negative unit rounds to zero, and its double is positive zero.
    QVERIFY(!std::signbit(Money::fromUnits(-1).rounded(2).toDouble()));   // never "-0"
    Money big;
    QCOMPARE(Money::read("12345678901234567890.5", big), Money::Read::Ok);
    // Both the exact amount and the literal become the same nearest double, even though that
    // double is not exact at this size.
    QCOMPARE(big.toDouble(), 12345678901234567890.5);
}

// A double is read as its shortest text: the amount a person wrote, not the binary value.
void TestMoney::fromDoubleReadsTheShortestText() {
    const struct {
        double value;
        const char *text;
    } cases[] = {{1566217697.8, "1566217697.8000"},          {0.1, "0.1000"},
                 {-100000000.0, "-100000000.0000"},          {99999999999.99, "99999999999.9900"},
                 {12345678901234.56, "12345678901234.5600"}, {2.675, "2.6750"}};
    for (const auto &c : cases) {
        Money m;
        QVERIFY(Money::fromDouble(c.value, m));
        QCOMPARE(QString::fromStdString(m.text(4)), QString(c.text));
    }
    Money m;
    QVERIFY(!Money::fromDouble(qInf(), m));
    QVERIFY(!Money::fromDouble(qQNaN(), m));
    QVERIFY(!Money::fromDouble(1e30, m));   // more digits than an amount holds
    // The outer amount is left at zero after the failed conversions.
    QVERIFY(m.isZero());
}

void TestMoney::largeSumsStayExact() {
    Money one, sum;
    QCOMPARE(Money::read("999999999999999999999.9999", one), Money::Read::Ok);
    for (int i = 0; i < 1000; ++i)
        sum += one;
    // 1000 times 999999999999999999999.9999 is exactly 999999999999999999999999.9, with 24 integer
    // digits.
    QCOMPARE(QString::fromStdString(sum.text(4)), QString("999999999999999999999999.9000"));
    QCOMPARE(sum.integerDigits(2), 24);
    // integerDigits rounds first: 9999999999.9995 becomes 10000000000.00 at two decimals, which
    // has 11 digits.
    QCOMPARE(Money::fromUnits(99999999999995LL).integerDigits(2), 11);   // 9999999999.9995
}

void TestMoney::groupsEveryDigit_data() {
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("european");
    QTest::addColumn<QString>("english");
    QTest::newRow("zero") << "0"
                          << "0,00"
                          << "0.00";
    QTest::newRow("below one") << "-0.5"
                               << "-0,50"
                               << "-0.50";
    QTest::newRow("three digits") << "999.994"
                                  << "999,99"
                                  << "999.99";
    // Rounding is done before grouping, so 999.995 becomes 1000.00 and gains a group separator.
    QTest::newRow("rounds into a group") << "999.995"
                                         << "1.000,00"
                                         << "1,000.00";
    // The half is rounded away from zero, giving -1234.51.
    QTest::newRow("half cent down") << "-1234.505"
                                    << "-1.234,51"
                                    << "-1,234.51";
    QTest::newRow("largest stored sale") << "99999999999.99"
                                         << "99.999.999.999,99"
                                         << "99,999,999,999.99";
    QTest::newRow("largest stored refund") << "-9999999999.99"
                                           << "-9.999.999.999,99"
                                           << "-9,999,999,999.99";
    QTest::newRow("200000 largest sales") << "19999999999998000"
                                          << "19.999.999.999.998.000,00"
                                          << "19,999,999,999,998,000.00";
    QTest::newRow("beyond a double's digits") << "-123456789012345678.27"
                                              << "-123.456.789.012.345.678,27"
                                              << "-123,456,789,012,345,678.27";
}

void TestMoney::groupsEveryDigit() {
    QFETCH(QString, amount);
    QFETCH(QString, european);
    QFETCH(QString, english);
    Money m;
    QCOMPARE(Money::read(amount.toStdString(), m), Money::Read::Ok);
    // The arguments after the decimals are the group separator, then the decimal separator.
    QCOMPARE(QString::fromStdString(m.grouped(2, '.', ',')), european);
    QCOMPARE(QString::fromStdString(m.grouped(2, ',', '.')), english);
}

QTEST_GUILESS_MAIN(TestMoney)
#include "tst_money.moc"
