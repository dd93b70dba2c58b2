// ctest-label: locale
#include <QtTest>

#include "core/value.h"

using namespace veldra;

class TstValue : public QObject {
    Q_OBJECT
private slots:
    // compare looks only at as many bytes as the right side has. A shorter right side that is a
    // prefix, or an empty one, compares as 0, while exactlyEquals needs the whole text to match.
    // The order is by bytes, so "a" comes after "B".
    void textCompare_data() {
        QTest::addColumn<QString>("lhs");
        QTest::addColumn<QString>("rhs");
        QTest::addColumn<int>("ordinary");
        QTest::addColumn<bool>("exact");
        QTest::newRow("same") << "ABC"
                              << "ABC" << 0 << true;
        QTest::newRow("shorter right is a prefix") << "ABCD"
                                                   << "AB" << 0 << false;
        QTest::newRow("empty right equals anything") << "ABC"
                                                     << "" << 0 << false;
        QTest::newRow("longer right") << "AB"
                                      << "ABCD" << -1 << false;
        QTest::newRow("bytes, not letters") << "a"
                                            << "B" << 1 << false;
        QTest::newRow("utf8 bytes") << "Čačak"
                                    << "Č" << 0 << false;
    }
    void textCompare() {
        QFETCH(QString, lhs);
        QFETCH(QString, rhs);
        QFETCH(int, ordinary);
        QFETCH(bool, exact);
        Value l(lhs.toStdString()), r(rhs.toStdString());
        QCOMPARE(l.compare(r), ordinary);
        QCOMPARE(l.exactlyEquals(r), exact);
    }
    void types() {
        QCOMPARE(Value().typeLetter(), 'U');
        QCOMPARE(Value("x").typeLetter(), 'C');
        QCOMPARE(Value(1.5, 2).decimals(), 2);
        // Value::number counts its decimals from the shortest text of the double, so 2.675 has
        // three.
        QCOMPARE(Value::number(2.675).decimals(), 3);
        QCOMPARE(Value(List{1, "a"}).list().size(), size_t(2));
        // The callback receives the argument list, and call returns whatever the callback returns.
        Value cb(Callback([](List &a) { return Value(a.size() == 1); }));
        QVERIFY(cb.call({Value(1)}).logical());
        QVERIFY(!Value(1).exactlyEquals(Value("1")));
    }
    void dates() {
        Date d = Date::fromYmd(2024, 2, 29);
        QVERIFY(!d.empty());
        int y, m, dd;
        d.toYmd(y, m, dd);
        // Packing year, month and day into one number checks all three with a single compare.
        QCOMPARE(y * 10000 + m * 100 + dd, 20240229);
        // fromYmd returns an empty Date for a day that does not exist.
        QVERIFY(Date::fromYmd(2023, 2, 29).empty());
        // dayOfWeek numbers Monday as 2, which puts Sunday at 1.
        QCOMPARE(Date::fromYmd(2026, 12, 14).dayOfWeek(), 2);   // a Monday
        QVERIFY(Date::fromYmd(2024, 1, 1) < Date::fromYmd(2024, 1, 2));
    }
};

QTEST_APPLESS_MAIN(TstValue)
#include "tst_value.moc"
