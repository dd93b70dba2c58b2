// ctest-label: locale
#include <QtTest>

#include "core/value.h"

using namespace veldra;

// Runs with the desktop's locale in force, as the programs do once Qt has started.
class TstValueLocale : public QObject {
    Q_OBJECT
private slots:
    // Taking every category from the environment means a run under a locale with decimal commas
    // reaches decimals() with that locale in force, which is the case these rows must survive.
    void initTestCase() { std::setlocale(LC_ALL, ""); }
    void decimalsOfPlainDoubles_data() {
        QTest::addColumn<double>("d");
        QTest::addColumn<int>("dec");
        // 2.675 has no exact binary form and is stored a little below it, yet three decimals are
        // still expected.
        QTest::newRow("2.675") << 2.675 << 3;
        QTest::newRow("whole") << 12.0 << 0;
        QTest::newRow("negative") << -0.5 << 1;
        // 1.5e-7 written out is 0.00000015, eight digits after the point, although its shortest
        // text form uses an exponent.
        QTest::newRow("small, exponent form") << 1.5e-7 << 8;
        QTest::newRow("large, exponent form") << 1e20 << 0;
        // As a double the sum is 0.30000000000000004; expecting 1 shows that the trailing binary
        // noise digits are not counted.
        QTest::newRow("sum with binary noise") << 0.1 + 0.2 << 1;
    }
    void decimalsOfPlainDoubles() {
        QFETCH(double, d);
        QFETCH(int, dec);
        QCOMPARE(Value::number(d).decimals(), dec);
    }
};

QTEST_GUILESS_MAIN(TstValueLocale)
#include "tst_value_locale.moc"
