/*
 * Helpers for driving the update dialog in tests. EventGaps reports the longest pause between 20
 * ms timer ticks, which shows how long the event loop was blocked. visibleButton and
 * progressBoxText read whatever window is showing. runUpdateDialog polls the modal dialog while
 * UPDFTP runs, then clicks Ok once `over` accepts the progress lines.
 */
#include "helper_answering.h"

#include "online/updftp.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

EventGaps::EventGaps() {
    m_clock.start();
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const qint64 now = m_clock.elapsed();
        // A blocked loop shows up as one long gap: ticks at 40 and 560 ms record 520.
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    });
    m_timer.start();
}

// The time since the last tick also counts, so a stall that is still going on is reported.
qint64 EventGaps::longestMs() const { return std::max(m_longest, m_clock.elapsed() - m_last); }

QPushButton *visibleButton(const QString &text) {
    for (QWidget *top : QApplication::topLevelWidgets())
        for (QPushButton *b : top->findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == text)
                return b;
    return nullptr;
}

QString progressBoxText() {
    QPushButton *prekid = visibleButton("Prekid");
    if (!prekid)
        return {};
    // Reads the first QLabel in the window that holds the "Prekid" button.
    const QLabel *label = prekid->window()->findChild<QLabel *>();
    return label ? label->text() : QString();
}

QStringList runUpdateDialog(const QFont *font, const std::string &version,
                            const std::function<bool(const QStringList &)> &over,
                            const std::function<void(QDialog *)> &look) {
    QStringList seen;
    QTimer poll;
    poll.setInterval(20);
    QElapsedTimer clock;
    clock.start();
    // The lambda captures the locals by reference, which is valid because UPDFTP returns before
    // they go out of scope.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        auto *lw = dlg ? dlg->findChild<QListWidget *>("lstProgres") : nullptr;
        auto *ok = dlg ? dlg->findChild<QPushButton *>("btnOk") : nullptr;
        if (!lw || !ok)
            return;
        QStringList now;
        for (int i = 0; i < lw->count(); ++i)
            now << lw->item(i)->text();
        // a check that never gets where the test waits for ends the test, not the run
        if (clock.elapsed() > 120000) {
            seen = now << "(no end in 120 s)";
            dlg->done(QDialog::Rejected);
            return;
        }
        // Waits until the list is visible and non-empty, Ok is enabled and `over` accepts the
        // lines.
        if (!lw->isVisible() || now.isEmpty() || !ok->isEnabled() || !over(now))
            return;
        seen = now;
        if (look)
            look(dlg);
        ok->click();
    });
    poll.start();
    veldra::UPDFTP(nullptr, font, version, true);
    return seen;
}
