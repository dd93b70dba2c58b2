// A name server that takes every question and never answers (a captive Wi-Fi, a broken VPN):
// the start-up notice, "Verzija i UPDATE" and "Uputstvo" each end within their limits, and the
// window answers all along. Run by online_tst_deadresolver_netns, in a network namespace of
// its own (data/silent_resolver.sh); alone it has nothing to run against.
#include "helper_answering.h"
#include "helper_online.h"
#include "online/updftp.h"
#include "online/uputstvo.h"

#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QtTest>

using namespace veldra;

namespace {

const std::string kVersion = "2022.06.08";
// The limits of the three roads: the start-up check as a whole, the dialog's check, and the
// log-in's connection time-out, which ends the manual's road here.
constexpr qint64 kStartUpLimitMs = 5000;
constexpr qint64 kDialogLimitMs = 30000;
constexpr qint64 kConnectLimitMs = 2000;
// What a loaded machine may add to a limit.
constexpr qint64 kMarginMs = 5000;

QString silentName() { return qEnvironmentVariable("VELDRA_SILENT_RESOLVER"); }

}   // namespace

class TestDeadResolver : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (silentName().isEmpty())
            QSKIP("needs a resolver that never answers: run online_tst_deadresolver_netns");
    }

    void startUpNotice() {
        OnlineFixture fx;
        fx.configureServer(21, silentName());
        EventGaps gaps;
        QElapsedTimer t;
        t.start();
        QThread *worker = startUpdateNotice(kVersion);
        QVERIFY(worker);
        bool ended = false;
        connect(worker, &QThread::finished, this, [&] { ended = true; });
        QVERIFY(QTest::qWaitFor([&] { return ended; }, int(kStartUpLimitMs + kMarginMs)));
        qInfo("ended after %lld ms, longest stretch without events %lld ms", t.elapsed(),
              gaps.longestMs());
        QVERIFY2(t.elapsed() < kStartUpLimitMs + kMarginMs, QByteArray::number(t.elapsed()));
        QVERIFY2(gaps.longestMs() < 1000, QByteArray::number(gaps.longestMs()));
        QCoreApplication::processEvents();
        QVERIFY(fx.messages.empty());
    }

    void versionDialog() {
        OnlineFixture fx;
        fx.configureServer(21, silentName());
        fx.publish("new build", "2023.01.15");
        QStringList shown;
        qint64 checkEnded = -1;
        QElapsedTimer t;
        // the user reads the list once the check is over and closes the dialog with "Ok"
        QTimer user;
        user.setInterval(50);
        connect(&user, &QTimer::timeout, [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *ok = top->findChild<QPushButton *>("btnOk");
                auto *list = top->findChild<QListWidget *>("lstProgres");
                if (!ok || !list || !ok->isVisible() || !ok->isEnabled() || list->count() == 0)
                    continue;
                checkEnded = t.elapsed();
                shown = lines(*list);
                ok->click();
            }
        });
        user.start();
        EventGaps gaps;
        t.start();
        UPDFTP(nullptr, nullptr, kVersion, true);
        user.stop();
        qInfo("check ended after %lld ms, longest stretch without events %lld ms", checkEnded,
              gaps.longestMs());
        QVERIFY(checkEnded >= 0);
        QVERIFY2(checkEnded < kDialogLimitMs + kMarginMs, QByteArray::number(checkEnded));
        QVERIFY2(gaps.longestMs() < 1000, QByteArray::number(gaps.longestMs()));
        QVERIFY2(shown.size() >= 2 && shown[1].startsWith("Nije moguće otvoriti URI "),
                 qPrintable(shown.join('|')));
        QVERIFY(fx.messages.empty());
    }

    void manual() {
        OnlineFixture fx;
        fx.configureServer(21, silentName());
        const QString tmp = fx.progDir() + "/TMP";
        EventGaps gaps;
        QElapsedTimer t;
        t.start();
        UPUTSTVO(tmp.toStdString(), "uputstvo.pdf", "veldra");
        qInfo("ended after %lld ms, longest stretch without events %lld ms", t.elapsed(),
              gaps.longestMs());
        QVERIFY2(t.elapsed() < kConnectLimitMs + kMarginMs, QByteArray::number(t.elapsed()));
        QVERIFY2(gaps.longestMs() < 1000, QByteArray::number(gaps.longestMs()));
        QCOMPARE(fx.messages.size(), size_t(2));
        QVERIFY(fx.messages[0].rfind("Nije moguće otvoriti URI ", 0) == 0);
        QVERIFY(fx.opened.empty());
    }
};

QTEST_MAIN(TestDeadResolver)
#include "tst_deadresolver.moc"
