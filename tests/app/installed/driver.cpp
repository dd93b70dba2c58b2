// Runs the whole program as `veldra` runs it (init procedure, MAIN, exit procedure) and works
// the shown window as a user would: "Učitaj XML fajl" with the journal named by the first
// argument, "Tabelu..." > "Napravi PDF", a font size changed in "Konfigurisanje izgleda",
// then the window is closed. Copied beside an installed `veldra`, it shows where an
// installed program keeps its files. Every message box is printed as "MSG <text>" and
// answered with OK, every document handed to a viewer as "OPENED <path>".
// With a second and third argument (a secure element's code and a name), the element is
// renamed through its row of the summary table after the load.
// Exit code: MAIN's when it is not 0, else 0 when the window was shown and a PDF was opened.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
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

// Renames the secure element shown as `code` by double-clicking its row and answering the
// dialog "Bezbednosni element" with `name`.
void answerRename(const QString &name) {
    QTimer::singleShot(10, [name] {
        auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dlg || dlg->windowTitle() != "Bezbednosni element")
            return answerRename(name);
        dlg->findChild<QLineEdit *>()->setText(name);
        for (QPushButton *b : dlg->findChildren<QPushButton *>())
            if (b->text().remove('&') == "Ok")
                b->click();
    });
}

void renameElement(MainWindow *w, const QString &code, const QString &name) {
    answerRename(name);
    for (int row = 0; row < w->table->rowCount(); ++row)
        if (QTableWidgetItem *item = w->table->item(row, 0); item && item->text() == code) {
            emit w->table->cellDoubleClicked(row, 0);
            return;
        }
    std::printf("NO ROW %s\n", code.toUtf8().constData());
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
        QTimer::singleShot(0, w, [w, argc, argv] {
            w->loadButton->click();
            if (argc >= 4)
                renameElement(w, QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]));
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
