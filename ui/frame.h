#pragma once
// The small borderless, application-modal box that long loops on the GUI thread show:
// one line of text and, on request, the cancel button "Prekid".
//
//   MyFRAME f; f.New(21, true);
//   for (...) { f.Disp(text); if (f.lPREKID) break; ... }
//   f.End();
#include <optional>
#include <string>

#include <QFont>

#include "core/value.h"

class QDialog;
class QLabel;
class QVBoxLayout;
class QPushButton;

namespace veldra {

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
