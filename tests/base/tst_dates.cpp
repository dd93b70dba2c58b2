// ctest-label: locale
#include <QtTest>

#include <clocale>

#include "base/dates.h"

using namespace veldra;

namespace {
QString q(const std::string &s) { return QString::fromStdString(s); }
Date ymd(int y, int m, int d) { return Date::fromYmd(y, m, d); }
// Shows a date as ISO text through DTOCMYS, or the word empty for an empty Date, so every expected
// value is a readable string.
QString show(Date d) { return d.empty() ? QString("empty") : q(DTOCMYS(d)); }
}   // namespace

class TstDates : public QObject {
    Q_OBJECT
private slots:
    // Takes the C library locale from the environment, so the tests run under whatever locale the
    // runner sets.
    void initTestCase() { std::setlocale(LC_ALL, ""); }
    void init() {
        setDateFormat("dd.mm.yyyy");
        setEpoch(1935);   // the main program's epoch in 2025
        // Fixes today at 15 June 2025 so that BOY, EOY and SETEPOCH give known answers.
        setTodaySource([] { return ymd(2025, 6, 15); });
    }
    // Removes the fixed today after each test.
    void cleanup() { setTodaySource(nullptr); }

    // CTOD reads text in the set format; a two-digit year falls in the 100-year window that starts
    // at the epoch, 1935 to 2034: 24 gives 2024, 50 gives 1950, 35 gives 1935 and 34 gives 2034.
    void reading_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("date");
        QTest::newRow("two-digit year in epoch") << "5.3.24"
                                                 << "2024-03-05";
        QTest::newRow("two-digit year before") << "5.3.50"
                                               << "1950-03-05";
        QTest::newRow("epoch start") << "01.01.35"
                                     << "1935-01-01";
        QTest::newRow("epoch end") << "31.12.34"
                                   << "2034-12-31";
        QTest::newRow("full form") << "31.12.2024"
                                   << "2024-12-31";
        QTest::newRow("no such day") << "31.02.2024"
                                     << "empty";
        // Field order follows the set format, so ISO-ordered text is rejected.
        QTest::newRow("iso order is no date") << "2024-03-05"
                                              << "empty";
        // Any run of non-digits separates fields, and letters around the date are ignored.
        QTest::newRow("any separators") << "x05/03 - 2024y"
                                        << "2024-03-05";
        QTest::newRow("no digits") << "abc"
                                   << "empty";
        QTest::newRow("empty") << ""
                               << "empty";
        // The blank mask that DTOC writes for an empty date reads back as empty.
        QTest::newRow("blank date text") << "  .  .    "
                                         << "empty";
        QTest::newRow("missing year") << "5.3"
                                      << "empty";
        QTest::newRow("year above 9999") << "1.1.10000"
                                         << "empty";
        QTest::newRow("leap day") << "29.02.2024"
                                  << "2024-02-29";
        QTest::newRow("century not leap") << "29.02.2100"
                                          << "empty";
        // A day field too large for any integer must give an empty date, not wrap around into a
        // valid one.
        QTest::newRow("huge numbers") << "99999999999999999999.1.2024"
                                      << "empty";
        // Invalid UTF-8 bytes also act as separators: 1, 2 and 2024 read as 1 February 2024.
        QTest::newRow("invalid UTF-8 between") << "1\xFF"
                                                  "2\xC4"
                                                  "2024"
                                               << "2024-02-01";
    }
    void reading() {
        QFETCH(QString, text);
        QFETCH(QString, date);
        QCOMPARE(show(CTOD(text.toLatin1().toStdString())), date);
    }

    void writing() {
        QCOMPARE(q(DTOC(ymd(2024, 3, 5))), QString("05.03.2024"));
        // An empty date prints as the format's blank mask, keeping its separators and width.
        QCOMPARE(q(DTOC(Date{})), QString("  .  .    "));
        // Years below 1000 are zero-padded to four digits.
        QCOMPARE(q(DTOC(ymd(5, 1, 2))), QString("02.01.0005"));
        // DTOC_ prints a two-digit year even when the format has four.
        QCOMPARE(q(DTOC_(ymd(2024, 12, 31))), QString("31.12.24"));
        QCOMPARE(q(DTOC_(Date{})), QString("  .  .  "));
        QCOMPARE(q(DTOCMYS(ymd(2024, 3, 5))), QString("2024-03-05"));
        // DTOCMYS shows an empty date as zeros, while DTOS uses eight blanks.
        QCOMPARE(q(DTOCMYS(Date{})), QString("0000-00-00"));
        QCOMPARE(q(DTOS(ymd(2024, 3, 5))), QString("20240305"));
        QCOMPARE(q(DTOS(Date{})), QString(8, ' '));
        // Another process-wide form is honoured both ways.
        QCOMPARE(q(setDateFormat("yyyy/mm/dd")), QString("dd.mm.yyyy"));
        QCOMPARE(q(DTOC(ymd(2024, 3, 5))), QString("2024/03/05"));
        QCOMPARE(show(CTOD("2024/03/05")), QString("2024-03-05"));
        // With a two-digit-year format, reading back applies the epoch window, so 24 becomes 2024.
        setDateFormat("dd.mm.yy");
        QCOMPARE(q(DTOC(ymd(2024, 3, 5))), QString("05.03.24"));
        QCOMPARE(show(CTOD("05.03.24")), QString("2024-03-05"));
    }

    // MYSTOD reads year, month and day at fixed ISO positions with any separator, ignores a
    // trailing time, and accepts blank padding and a one-digit day at the end; STOD reads
    // yyyymmdd.
    void fixedPositions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("iso");
        QTest::addColumn<QString>("date");
        QTest::newRow("MYSTOD") << "2024-03-05" << true << "2024-03-05";
        QTest::newRow("MYSTOD with time") << "2024/03/05T10:11:12" << true << "2024-03-05";
        QTest::newRow("MYSTOD bad day") << "2024-02-30" << true << "empty";
        QTest::newRow("MYSTOD short") << "2024-03" << true << "empty";
        QTest::newRow("MYSTOD one-digit day at the end") << "2024-03-5" << true << "2024-03-05";
        QTest::newRow("MYSTOD blank-padded") << "2024- 3- 5" << true << "2024-03-05";
        QTest::newRow("MYSTOD letters") << "20a4-03-05" << true << "empty";
        QTest::newRow("STOD") << "20240305" << false << "2024-03-05";
        QTest::newRow("STOD blank") << "        " << false << "empty";
        QTest::newRow("STOD empty") << "" << false << "empty";
        // Year 0024 from STOD becomes 2024, so small years also go through the epoch window.
        QTest::newRow("STOD two-digit year") << "00240305" << false << "2024-03-05";
    }
    void fixedPositions() {
        QFETCH(QString, text);
        QFETCH(bool, iso);
        QFETCH(QString, date);
        std::string t = text.toStdString();
        QCOMPARE(show(iso ? MYSTOD(t) : STOD(t)), date);
    }

    void yearAndMonth() {
        QCOMPARE(show(BOM(ymd(1920, 3, 15))), QString("2020-03-01"));   // through the epoch
        QCOMPARE(show(BOM(ymd(2024, 3, 15))), QString("2024-03-01"));
        QCOMPARE(show(BOM(Date{})), QString("empty"));
        // EOY of an empty date gives the end of 2000 while BOM and EOM give empty; EOY() and BOY()
        // with no argument use today's year, 2025.
        QCOMPARE(show(EOY(Date{})), QString("2000-12-31"));
        QCOMPARE(show(EOY(ymd(2024, 5, 5))), QString("2024-12-31"));
        QCOMPARE(show(EOY()), QString("2025-12-31"));
        QCOMPARE(show(BOY()), QString("2025-01-01"));
        QCOMPARE(show(BOY(ymd(1990, 5, 5))), QString("1990-01-01"));
        // EOM follows the Gregorian leap rules: 2024 and 2000 have 29 February, 2100 does not.
        QCOMPARE(show(EOM(ymd(2024, 2, 10))), QString("2024-02-29"));
        QCOMPARE(show(EOM(ymd(2100, 2, 10))), QString("2100-02-28"));
        QCOMPARE(show(EOM(ymd(2000, 2, 1))), QString("2000-02-29"));
        QCOMPARE(show(EOM(ymd(2024, 12, 31))), QString("2024-12-31"));
        QCOMPARE(show(EOM(Date{})), QString("empty"));
        QCOMPARE(show(DLDOY(ymd(2024, 5, 5))), QString("2024-12-31"));
        QCOMPARE(show(DFDOY(ymd(2024, 5, 5))), QString("2024-01-01"));
        // DLDOY and DFDOY also take the year as text: 24 gives 2024 and 7 gives 2007 through the
        // epoch, and text with no digits gives empty.
        QCOMPARE(show(DLDOY(std::string("2023"))), QString("2023-12-31"));
        QCOMPARE(show(DFDOY(std::string("24"))), QString("2024-01-01"));
        QCOMPARE(show(DLDOY(std::string("7"))), QString("2007-12-31"));
        QCOMPARE(show(DLDOY(std::string("xyz"))), QString("empty"));
    }

    void epochSetting() {
        // setEpoch returns the previous value, which is 1935 from init; with epoch 1920 the window
        // runs from 1920 to 2019.
        QCOMPARE(setEpoch(1920), 1935);
        QCOMPARE(show(CTOD("1.1.19")), QString("2019-01-01"));
        QCOMPARE(show(CTOD("1.1.20")), QString("1920-01-01"));
        // SETEPOCH bases the epoch on today, here giving 1935 for the fixed 2025.
        SETEPOCH();
        QCOMPARE(epoch(), 1935);   // today is 2025 here
    }
};

// QTEST_GUILESS_MAIN supplies a QCoreApplication, enough for date code that shows no widgets.
QTEST_GUILESS_MAIN(TstDates)
#include "tst_dates.moc"
