#pragma once
// Answers modal dialogs from inside their own event loop: a test schedules what to do with
// the next modal widget before it calls the function that opens it.
#include <functional>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QtTest>

namespace testing {

using ModalMatch = std::function<bool(QWidget *)>;
using ModalAction = std::function<void(QWidget *)>;

// Closes every open modal widget, innermost first (a failed check must not leave a
// dialog waiting for an answer that never comes).
inline void rejectAllModals() {
    while (QWidget *m = QApplication::activeModalWidget()) {
        if (auto *d = qobject_cast<QDialog *>(m))
            d->reject();
        else
            m->close();
        QApplication::processEvents();
        if (QApplication::activeModalWidget() == m)
            break;
    }
}

// Polls until the active modal widget satisfies `match` and runs `act` on it once. A dialog
// that never turns up within timeoutMs is reported and every modal dialog is rejected, so a
// broken test fails instead of hanging.
inline void whenModal(ModalMatch match, ModalAction act, int timeoutMs = 5000) {
    auto *timer = new QTimer;
    auto *clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, match, act, timeoutMs] {
        QWidget *w = QApplication::activeModalWidget();
        // Clicks give focus only inside the active window, as on a desktop.
        if (w && !w->isActiveWindow()) {
            w->activateWindow();
            return;
        }
        if (w && (!match || match(w))) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            act(w);
            if (QTest::currentTestFailed())
                rejectAllModals();
            return;
        }
        if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            qWarning("whenModal: expected dialog did not appear");
            rejectAllModals();
        }
    });
    timer->start();
}

inline void whenModal(ModalAction act, int timeoutMs = 5000) {
    whenModal(ModalMatch(), std::move(act), timeoutMs);
}

template <class T>
inline bool isA(QWidget *w) {
    return qobject_cast<T *>(w) != nullptr;
}

// With VELDRA_SCREENSHOT_DIR set, saves what the widget shows as <dir>/<name>.png, so that
// a developer can look at the dialogs a test drives (under xvfb-run or offscreen).
inline void screenshot(QWidget *w, const QString &name) {
    const QString dir = qEnvironmentVariable("VELDRA_SCREENSHOT_DIR");
    if (dir.isEmpty() || !w)
        return;
    QApplication::processEvents();
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The push button of a dialog with this text.
inline QPushButton *buttonNamed(QWidget *dlg, const QString &text) {
    for (auto *b : dlg->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

inline void clickOk(QWidget *dlg) {
    QTest::mouseClick(buttonNamed(dlg, QStringLiteral("Ok")), Qt::LeftButton);
}

}   // namespace testing
