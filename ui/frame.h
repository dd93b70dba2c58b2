#pragma once
// The small borderless, application-modal box that long loops on the GUI thread show:
// one line of text and, on request, the cancel button "Prekid".
//
//   MyFRAME f; f.New(21, true);
//   for (...) { f.Disp(text); if (f.lPREKID) break; ... }
//   f.End();
#include <chrono>
#include <optional>
#include <string>

#include <QFont>

#include "core/value.h"

class QDialog;
class QLabel;
class QVBoxLayout;
class QPushButton;

namespace veldra {

// How often a long loop redraws its box: at most every 40 ms, which the eye cannot tell from
// every row, while redrawing for each of a hundred thousand rows would cost more than the
// work itself. "Prekid" is still seen at once: it can only be pressed while the box draws.
class RedrawPace {
public:
    // True when the box is due again (always when `now` is asked for, e.g. first and last row).
    bool due(bool always = false) {
        const auto t = std::chrono::steady_clock::now();
        if (!always && t - last_ < std::chrono::milliseconds(40))
            return false;
        last_ = t;
        return true;
    }

private:
    std::chrono::steady_clock::time_point last_{};
};

class MyFRAME {
public:
    QDialog *oDlg = nullptr;           // the box; nullptr after End
    QLabel *oLabel = nullptr;          // child of oDlg
    QVBoxLayout *olayV = nullptr;      // on oDlg
    std::optional<QFont> oFont;        // default family, 12 points; empty after End
    QPushButton *obCANCEL = nullptr;   // "Prekid"; nullptr without the cancel button
    bool lPREKID = false;              // true once the user asked to cancel

    MyFRAME() = default;
    MyFRAME(const MyFRAME &) = delete;
    MyFRAME &operator=(const MyFRAME &) = delete;
    ~MyFRAME();   // a box still open is ended

    // xText: the text to show, or a number n for n blanks (the starting width).
    MyFRAME &New(const Value &xText, bool lCancel = false);
    // Replaces the text and processes pending events once.
    void Disp(const std::string &cText);
    // Closes and releases the box.
    void End();
};

}   // namespace veldra
