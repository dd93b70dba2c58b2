#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include "ui/frame.h"

using namespace veldra;

class TestFrame : public QObject {
    Q_OBJECT
private slots:
    void widthGivesBlanksThenDispText();
    void boxIsFramelessModalTwelvePoints();
    void cancelButtonKeepsBoxOpen();
    void escape_data();
    void escape();
    void dispOnHiddenBoxShowsNothing();
    void endReleasesWithoutCancelling();
};

void TestFrame::widthGivesBlanksThenDispText() {
    MyFRAME f;
    f.New(21, true);
    QCOMPARE(f.oLabel->text(), QString(21, QLatin1Char(' ')));
    f.End();

    MyFRAME g;
    g.New(10);
    g.Disp("Sačekajte, momenat...");
    QCOMPARE(g.oLabel->text(), QStringLiteral("Sačekajte, momenat..."));
    QVERIFY(g.obCANCEL == nullptr);

    MyFRAME t;
    t.New(std::string("Učitavam"));
    QCOMPARE(t.oLabel->text(), QStringLiteral("Učitavam"));
}

void TestFrame::boxIsFramelessModalTwelvePoints() {
    QApplication::setFont(QFont(QApplication::font().family(), 20));
    MyFRAME f;
    f.New("x", true);
    QVERIFY(f.oDlg->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(f.oDlg->windowModality(), Qt::ApplicationModal);
    QVERIFY(f.oDlg->isVisible());
    QCOMPARE(f.oDlg->font().pointSize(), 12);
    QCOMPARE(f.oLabel->font().pointSize(), 12);
    QCOMPARE(f.obCANCEL->text(), QStringLiteral("Prekid"));
    QCOMPARE(f.olayV->count(), 2);
    QCOMPARE(f.olayV->itemAt(0)->widget(), static_cast<QWidget *>(f.oLabel));
    QCOMPARE(f.olayV->itemAt(1)->widget(), static_cast<QWidget *>(f.obCANCEL));
    QApplication::setFont(QFont());
}

void TestFrame::cancelButtonKeepsBoxOpen() {
    MyFRAME f;
    f.New(21, true);
    QVERIFY(!f.lPREKID);
    int steps = 0;
    for (int i = 1; i <= 100; ++i) {
        f.Disp(std::to_string(i) + "/100");
        if (i == 3)
            QTest::mouseClick(f.obCANCEL, Qt::LeftButton);
        if (f.lPREKID)
            break;
        ++steps;
    }
    QCOMPARE(steps, 2);
    QVERIFY(f.lPREKID);
    QVERIFY(f.oDlg->isVisible());
    f.End();
    QVERIFY(f.oDlg == nullptr);
}

void TestFrame::escape_data() {
    QTest::addColumn<bool>("withCancel");
    QTest::newRow("with cancel") << true;
    QTest::newRow("without cancel") << false;
}

void TestFrame::escape() {
    QFETCH(bool, withCancel);
    MyFRAME f;
    f.New(10, withCancel);
    int steps = 0;
    for (int i = 1; i <= 5; ++i) {
        f.Disp(std::to_string(i));
        if (i == 2)
            QTest::keyClick(f.oDlg, Qt::Key_Escape);
        if (f.lPREKID)
            break;
        ++steps;
    }
    QVERIFY(!f.oDlg->isVisible());
    QCOMPARE(f.lPREKID, withCancel);
    QCOMPARE(steps, withCancel ? 1 : 5);
    f.End();
}

void TestFrame::dispOnHiddenBoxShowsNothing() {
    MyFRAME f;
    f.New(6);
    QTest::keyClick(f.oDlg, Qt::Key_Escape);
    QVERIFY(!f.oDlg->isVisible());
    f.Disp("     7");
    QCOMPARE(f.oLabel->text(), QStringLiteral("     7"));
    QVERIFY(!f.oDlg->isVisible());
}

void TestFrame::endReleasesWithoutCancelling() {
    MyFRAME f;
    f.New(17, true);
    QPointer<QDialog> dlg = f.oDlg;
    f.End();
    QVERIFY(dlg.isNull());
    QVERIFY(!f.oFont.has_value());
    QVERIFY(f.oLabel == nullptr && f.obCANCEL == nullptr);
    QVERIFY(!f.lPREKID);
    f.End();   // a second End does nothing
    f.Disp("after end");
}

QTEST_MAIN(TestFrame)
#include "tst_frame.moc"
