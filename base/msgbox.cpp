#include "base/msgbox.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

#include "base/codepage.h"
#include "base/letters.h"

namespace veldra {

namespace {
MessageBoxAnswerer gAnswerer;

QMessageBox::Icon qtIcon(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Critical:
        return QMessageBox::Critical;
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Runs one box and answers the code of the button that closed it. Escape and the window's
// close button give the box's escape button (No or Cancel), as the toolkit decides.
int runBox(const MessageBoxRequest &req, int defaultButton) {
    if (gAnswerer)
        return gAnswerer(req);
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // No widgets to show a box with (a console tool or test): the message still reaches
        // someone, and the answer is the one the box gives when it is closed.
        std::fprintf(stderr, "%s: %s\n", req.title.c_str(), req.text.c_str());
        return req.buttons == MB_OK ? MB_OK : (req.buttons & MB_CANCEL) ? MB_CANCEL : MB_NO;
    }
    QMessageBox box(qtIcon(req.icon), textToQt(req.title), textToQt(req.text),
                    QMessageBox::StandardButtons(req.buttons == MB_OK ? 0 : req.buttons));
    if (req.buttons != MB_OK)
        box.setDefaultButton(QMessageBox::StandardButton(defaultButton));
    int rc = box.exec();
    if (req.buttons == MB_OK)
        return MB_OK;
    // exec() answers the standard button; a box closed without one counts as its escape.
    if (rc == MB_YES || rc == MB_NO || rc == MB_CANCEL)
        return rc;
    return (req.buttons & MB_CANCEL) ? MB_CANCEL : MB_NO;
}

int ask(const std::string &title, const std::string &text, MsgIcon icon, int buttons,
        int defaultButton = MB_OK) {
    return runBox(MessageBoxRequest{title, text, icon, buttons}, defaultButton);
}
}   // namespace

MessageBoxAnswerer setMessageBoxAnswerer(MessageBoxAnswerer answerer) {
    MessageBoxAnswerer old = std::move(gAnswerer);
    gAnswerer = std::move(answerer);
    return old;
}

void MSGSTOP(const std::string &cText) { ask("Upozorenje", cText, MsgIcon::Critical, MB_OK); }

bool MSG(const std::string &cText) {
    MSGSTOP(cText);
    return false;
}

void MSGINFO(const std::string &cText) {
    ask("Obave" + L_S() + "tenje", cText, MsgIcon::Information, MB_OK);
}

bool MSGYESNO(const std::string &cText) {
    return ask("Pitanje", cText, MsgIcon::Question, MB_YES | MB_NO, MB_YES) == MB_YES;
}

int MSGYESNOCANCEL(const std::string &cText) {
    int rc = ask("Pitanje", cText, MsgIcon::Question, MB_YES | MB_NO | MB_CANCEL, MB_YES);
    return (rc == MB_YES || rc == MB_NO) ? rc : MB_CANCEL;
}

}   // namespace veldra
