#include <QtTest>

#include "ui/kolona.h"

using namespace veldra;

class TestKolona : public QObject {
    Q_OBJECT
private slots:
    void defaultsWithFirstFourGiven();
    void visibleFlag_data();
    void visibleFlag();
    void totalPairsAreSeparate();
    void secondNewKeepsOnlyTheGivenOnlyMembers();
    void firstTitleLine_data();
    void firstTitleLine();
};

void TestKolona::defaultsWithFirstFourGiven() {
    MyKOLONA k;
    k.New("UKUPNO", "Ukupno", "N", 12);
    QCOMPARE(k.POLJE.text(), std::string("UKUPNO"));
    QCOMPARE(k.NASLOV.text(), std::string("Ukupno"));
    QCOMPARE(k.TIP.text(), std::string("N"));
    QVERIFY(k.DUZ.isNumber() && k.DUZ.num() == 12);
    QVERIFY(k.DEC.isNumber() && k.DEC.num() == 0);
    QVERIFY(k.lVIDLJIVA.isLogical() && k.lVIDLJIVA.logical());
    QVERIFY(k.lTOTAL.isLogical() && !k.lTOTAL.logical());
    QVERIFY(k.lU_ISTOM_REDU.isLogical() && !k.lU_ISTOM_REDU.logical());
    QVERIFY(k.aTOTAL.isList());
    QCOMPARE(k.aTOTAL.list().size(), size_t(2));
    QVERIFY(k.aTOTAL.list()[0].isNumber() && k.aTOTAL.list()[0].num() == 0);
    QVERIFY(k.aTOTAL.list()[1].isNumber() && k.aTOTAL.list()[1].num() == 0);
    for (const Value *absent :
         {&k.INPUTMASK, &k.aCOMBO, &k.bINIT, &k.cALIGN, &k.cLINK_AS_FOOT, &k.lENABLED, &k.bTOTAL,
          &k.nBACKCOLOR, &k.nFORECOLOR, &k.bEDITING_FINISHED, &k.cTRAZI_POLJE, &k.bPOSLE_EDIT_LBL,
          &k.cCOMPLETER, &k.aHEADER_FILTER, &k.bLISTW})
        QVERIFY(absent->isNil());

    MyKOLONA withDec;
    withDec.New("UKUPNO", "Ukupno", "N", 12, 2);
    QCOMPARE(withDec.DEC.num(), 2.0);
}

void TestKolona::visibleFlag_data() {
    QTest::addColumn<int>("given");   // 0 absent, 1 false, 2 true
    QTest::addColumn<bool>("visible");
    QTest::newRow("absent") << 0 << true;
    QTest::newRow("false") << 1 << false;
    QTest::newRow("true") << 2 << true;
}

void TestKolona::visibleFlag() {
    QFETCH(int, given);
    QFETCH(bool, visible);
    const Value flag = given == 0 ? Value() : Value(given == 2);
    MyKOLONA k;
    k.New("A", "A", "C", 5, {}, {}, {}, {}, {}, flag);
    QCOMPARE(k.lVIDLJIVA.logical(), visible);
}

void TestKolona::totalPairsAreSeparate() {
    MyKOLONA a, b;
    a.New("A", "A", "N", 10, 2);
    b.New("B", "B", "N", 10, 2);
    a.aTOTAL.list()[0] = Value(3.5, 1);
    a.aTOTAL.list()[1] = Value(7.25, 2);
    QCOMPARE(b.aTOTAL.list()[0].num(), 0.0);
    QCOMPARE(b.aTOTAL.list()[1].num(), 0.0);
    QCOMPARE(a.aTOTAL.list()[1].num(), 7.25);

    MyKOLONA_LIST cols;
    for (int i = 0; i < 3; ++i)
        cols.push_back(MyKOLONA().New("K" + std::to_string(i), "K", "N", 8));
    cols[1].aTOTAL.list()[1] = Value(9);
    QCOMPARE(cols[0].aTOTAL.list()[1].num(), 0.0);
    QCOMPARE(cols[2].aTOTAL.list()[1].num(), 0.0);
}

void TestKolona::secondNewKeepsOnlyTheGivenOnlyMembers() {
    MyKOLONA k;
    k.New("A", "A", "C", 5, 1, "@E 99", {}, {}, "R", false, true, "F", true, {}, 0xFF0000, 0x00FF00,
          true, {}, "TRAZI", {}, "COMP");
    QCOMPARE(k.nBACKCOLOR.num(), double(0xFF0000));
    QCOMPARE(k.cTRAZI_POLJE.text(), std::string("TRAZI"));
    k.New("B", "B", "N", 7);
    // Always-assigned members fall back to their defaults ...
    QVERIFY(k.INPUTMASK.isNil());
    QVERIFY(k.cALIGN.isNil());
    QCOMPARE(k.DEC.num(), 0.0);
    QVERIFY(k.lVIDLJIVA.logical());
    QVERIFY(!k.lTOTAL.logical());
    QVERIFY(k.lENABLED.isNil());
    QVERIFY(!k.lU_ISTOM_REDU.logical());
    // ... the given-only ones keep what they had.
    QCOMPARE(k.nBACKCOLOR.num(), double(0xFF0000));
    QCOMPARE(k.nFORECOLOR.num(), double(0x00FF00));
    QCOMPARE(k.cTRAZI_POLJE.text(), std::string("TRAZI"));
    QCOMPARE(k.cCOMPLETER.text(), std::string("COMP"));
}

void TestKolona::firstTitleLine_data() {
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("first");
    QTest::newRow("three lines") << QByteArray("Osnovica\nposebne\nstope")
                                 << QByteArray("Osnovica");
    QTest::newRow("one line") << QByteArray("Ukupno") << QByteArray("Ukupno");
    QTest::newRow("leading line feed") << QByteArray("\nPDV") << QByteArray("");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("serbian letters") << QByteArray("Poreska\nčestica Đ") << QByteArray("Poreska");
}

void TestKolona::firstTitleLine() {
    QFETCH(QByteArray, title);
    QFETCH(QByteArray, first);
    QCOMPARE(QByteArray::fromStdString(NASLOV_PRVI_RED(title.toStdString())), first);
    QCOMPARE(QByteArray::fromStdString(NASLOV_PRVI_RED(Value(title.toStdString()))), first);
    QCOMPARE(NASLOV_PRVI_RED(Value()), std::string());
}

QTEST_APPLESS_MAIN(TestKolona)
#include "tst_kolona.moc"
