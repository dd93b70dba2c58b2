// Runs the whole program as `veldra` runs it (init procedure, MAIN, exit procedure) and works
// the shown window as a user would: "Učitaj XML fajl" with the journal named by the first
// argument, "Tabelu..." > "Napravi PDF", a font size changed in "Konfigurisanje izgleda",
// then the window is closed. Copied beside an installed `veldra`, it shows where an
// installed program keeps its files. Every message box is printed as "MSG <text>" and
// answered with OK, every document handed to a viewer as "OPENED <path>".
// Exit code: MAIN's when it is not 0, else 0 when the window was shown and a PDF was opened.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "base/msgbox.h"
#include "desktop/filedialog.h"
#include "desktop/shellopen.h"

using namespace veldra;

namespace {

// Answers the next "Konfigurisanje" dialog: normal font 14, Ok.
void answerKonfig() {
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dlg || dlg->windowTitle() != "Konfigurisanje")
            return;
        timer->stop();
        timer->deleteLater();
        dlg->findChildren<QSpinBox *>().first()->setValue(14);
        for (QPushButton *b : dlg->findChildren<QPushButton *>())
            if (b->text() == "Ok")
                b->click();
    });
    timer->start();
}

}   // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s journal.xml\n", argv[0]);
        return 2;
    }
    const std::string journal = argv[1];
    QT_START(argc, argv);
    setMessageBoxAnswerer([](const MessageBoxRequest &r) {
        std::printf("MSG %s\n", r.text.c_str());
        std::fflush(stdout);
        return MB_OK;
    });
    platform::setFileDialogStandIn(
        [&](const platform::FileDialogRequest &) { return std::vector<std::string>{journal}; });
    bool pdfOpened = false;
    platform::setDocumentOpener([&](const std::string &path) {
        std::printf("OPENED %s\n", path.c_str());
        std::fflush(stdout);
        pdfOpened = pdfOpened || path.ends_with(".pdf");
        return true;
    });
    bool shown = false;
    setMainWindowShownHook([&](MainWindow *w) {
        shown = true;
        QTimer::singleShot(0, w, [w] {
            w->loadButton->click();
            w->tableMenu->actions().at(1)->trigger();
            answerKonfig();
            w->configButton->click();
            w->close();
        });
    });
    const int rc = MAIN();
    QT_END();
    if (rc != 0)
        return rc;
    return shown && pdfOpened ? 0 : 1;
}
