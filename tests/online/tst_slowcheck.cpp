// "Verzija i UPDATE" against a server that sends ver.txt at 3 bytes a second, which keeps the
// check to its limit: the dialog answers all along, and "Cancel" (here Escape) stops the check
// at once and leaves the dialog open.
#include "helper_answering.h"
#include "helper_ftpserver.h"
#include "helper_online.h"
#include "online/updftp.h"

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using namespace veldra;

class TestSlowCheck : public QObject {
    Q_OBJECT

private slots:
    void cancelStopsTheCheck() {
        OnlineFixture fx;
        TestFtpServer server;
        // The server trickles ver.txt, so the version check is still reading it when Escape is
        // pressed.
        QVERIFY(server.startHostile(fx.serverRoot(), OnlineFixture::kPassword,
                                    {"--trickle", "ver.txt"}));
        fx.configureServer(server.port());
        // 200 filler bytes after the version make the trickled file far longer than the 1.5 s wait
        // before Escape.
        writeFile(fx.serverDir() + "/ver.txt", "2099.12.31 " + QByteArray(200, 'x'));

        QElapsedTimer connected, sincePress;
        qint64 stoppedAfter = -1;
        bool openWhenStopped = false;
        QStringList shown;
        // Every 50 ms this timer acts as the user. It starts connected the first time the list
        // mentions the connection status and presses Escape 1500 ms later. Once btnOk is enabled,
        // it records the time since the press, whether the dialog is visible and the list, then
        // clicks OK.
        QTimer user;
        user.setInterval(50);
        connect(&user, &QTimer::timeout, [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *dlg = qobject_cast<QDialog *>(top);
                if (!dlg || dlg->objectName() != "dlgVerzija")
                    continue;
                auto *ok = dlg->findChild<QPushButton *>("btnOk");
                auto *list = dlg->findChild<QListWidget *>("lstProgres");
                if (!connected.isValid() && lines(*list).join('|').contains("Status konekcije"))
                    connected.start();
                if (connected.isValid() && connected.elapsed() > 1500 && !sincePress.isValid()) {
                    sincePress.start();
                    QTest::keyClick(dlg, Qt::Key_Escape);
                }
                // An enabled OK marks the check as stopped; stoppedAfter < 0 keeps only the first
                // such moment.
                if (sincePress.isValid() && stoppedAfter < 0 && ok->isEnabled()) {
                    stoppedAfter = sincePress.elapsed();
                    openWhenStopped = dlg->isVisible();
                    shown = lines(*list);
                    ok->click();
                }
            }
        });
        user.start();
        // EventGaps measures the longest stretch without event processing while UPDFTP runs; under
        // 1000 ms counts as the dialog answering.
        EventGaps gaps;
        // The timer's clicks happen while this call runs, so the call must keep processing events
        // until OK closes the dialog.
        UPDFTP(nullptr, nullptr, "2022.06.08", true);
        user.stop();
        qInfo("stopped %lld ms after Escape, longest stretch without events %lld ms", stoppedAfter,
              gaps.longestMs());
        QVERIFY(sincePress.isValid());
        QVERIFY2(stoppedAfter >= 0 && stoppedAfter < 1000, QByteArray::number(stoppedAfter));
        QVERIFY(openWhenStopped);
        QVERIFY2(gaps.longestMs() < 1000, QByteArray::number(gaps.longestMs()));
        // After the cancel the list reports no version from the server, never announces a new one,
        // and no message was raised.
        QVERIFY2(shown.contains("Ne postoji podatak o verziji na serveru."),
                 qPrintable(shown.join('|')));
        QVERIFY(!shown.contains("Dostupna je nova verzija!"));
        QVERIFY(fx.messages.empty());
    }
};

QTEST_MAIN(TestSlowCheck)
#include "tst_slowcheck.moc"
