#include "helper_answering.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

EventGaps::EventGaps() {
    m_clock.start();
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    });
    m_timer.start();
}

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
    const QLabel *label = prekid->window()->findChild<QLabel *>();
    return label ? label->text() : QString();
}
