// The whole start-up as the program runs it: init procedure, MAIN, the shown window, the exit
// procedure. Without aplik.ini the tables live under the program folder.
#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "base/files.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "store/workarea.h"
#include "ui/konfig.h"

using namespace veldra;

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void startsAndEnds();
};

void TestStartup::startsAndEnds() {
    const QString appPath = QString::fromStdString(GETAPPPATH());
    if (QFile::exists(appPath + "aplik.ini"))
        QSKIP("an aplik.ini lies in the test program's folder");
    QDir(appPath + "VELDBAZE").removeRecursively();
    QStringList messages;
    setMessageBoxAnswerer([&](const MessageBoxRequest &r) {
        messages << QString::fromStdString(r.text);
        return MB_OK;
    });

    bool shown = false;
    QString title, loadText, iconState;
    bool maximised = false, tablesOpen = false;
    setMainWindowShownHook([&](MainWindow *w) {
        shown = true;
        title = w->windowTitle();
        maximised = w->windowState() & Qt::WindowMaximized;
        loadText = w->loadButton->text();
        iconState = w->windowIcon().isNull() ? "none" : "icon";
        tablesOpen = store::dbAreaOf("ZAPAMTI") && store::dbAreaOf("FISKALNI");
        QTimer::singleShot(0, w, &QWidget::close);
    });
    QCOMPARE(MAIN(), 0);
    QVERIFY(shown);
    QCOMPARE(title, QString("Veldra   (ver 2022.06.08)"));
    QVERIFY(maximised);
    QCOMPARE(loadText, QString("Učitaj XML fajl"));
    QCOMPARE(iconState, QString("icon"));
    QVERIFY(tablesOpen);
    QVERIFY(G_ISUTF8());
    for (const char *f : {"VELDBAZE/ZAPAMTI.DBF", "VELDBAZE/ZAPAMTI.cdx", "VELDBAZE/FISKALNI.DBF",
                          "VELDBAZE/FISKALNI.cdx"})
        QVERIFY2(QFile::exists(appPath + f), f);
    QVERIFY(QDir(appPath + "TMP").exists() && QDir(appPath + "UPDFTP").exists());
    QCOMPARE(QString::fromStdString(G_CUPDFOLDER()), appPath + "UPDFTP");
    QCOMPARE(messages, QStringList());
    // The icon bundle answers at its paths until the exit procedure.
    QVERIFY(QFile::exists(":/res/veldra.png") && QFile::exists(":/res/stampa.png"));

    QT_END();
    QCOMPARE(store::dbAreaOf("FISKALNI"), 0);
    QVERIFY(!QFile::exists(":/res/veldra.png"));
    QT_END();   // a second call does nothing
}

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QT_START(argc, argv);
    TestStartup t;
    const int rc = QTest::qExec(&t, argc, argv);
    QT_END();
    return rc;
}

#include "tst_startup.moc"
