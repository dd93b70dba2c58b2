#pragma once
// Whether the window answers: the longest stretch the event loop went without events, seen
// from a timer; and the progress box's text and buttons, as the user sees them.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <string>

class QDialog;
class QFont;
class QPushButton;

class EventGaps : public QObject {
public:
    EventGaps();   // watches from now on
    // The longest stretch without events so far, the one still running included.
    qint64 longestMs() const;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The visible button with this text in any top-level window; nullptr when there is none.
QPushButton *visibleButton(const QString &text);
// The text of the visible progress box, the one with "Prekid"; empty when none is shown.
QString progressBoxText();

// Opens "Verzija i UPDATE" as the main window does (the check runs at once) and presses "Ok"
// once the check is over: the list shows, its buttons answer again, and `over` accepts its
// lines. `look`, when given, sees the dialog just before. Answers the list's lines then.
QStringList runUpdateDialog(const QFont *font, const std::string &version,
                            const std::function<bool(const QStringList &)> &over,
                            const std::function<void(QDialog *)> &look = {});
