// Loads one journal into the real main window (headless) and prints what a user would read:
// the header "Ukupno", every cell of the summary table, and whether each column is wide
// enough for its texts by the font's metrics. FISKALNI is written under the given folder.
// Driven by exact_check.py, which checks the figures against its own exact calculation.
//
// Every line is written as it happens, so a caller can time the messages.
//
//   journal_driver <journal.xml> <data folder> [--wait]
//
// With --wait it prints READY once the tables are open and the window is shown, and loads
// only after a line arrives on its standard input.
#include <cstdio>
#include <iostream>
#include <string>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>
#include <QTableWidget>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "app/tables.h"
#include "base/dates.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "store/workarea.h"

using namespace veldra;

namespace {

QString cellText(QTableWidget *t, int r, int c) {
    return t->item(r, c) ? t->item(r, c)->text() : QString("<none>");
}

// A column hides nothing when its width holds the widest cell text with the item margins on
// both sides, and every line of its header text with the header's margins.
void printWidths(QTableWidget *t) {
    const QFontMetrics cells(t->font());
    const QFontMetrics head(t->horizontalHeader()->font());
    const int itemMargin =
        2 * (t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1);
    const int headMargin = 2 * t->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, t);
    for (int c = 0; c < t->columnCount(); ++c) {
        const int width = t->columnWidth(c);
        QString worst;
        int need = 0;
        for (int r = 0; r < t->rowCount(); ++r) {
            const int w = cells.horizontalAdvance(cellText(t, r, c)) + itemMargin;
            if (w > need) {
                need = w;
                worst = cellText(t, r, c);
            }
        }
        const QString title =
            t->horizontalHeaderItem(c) ? t->horizontalHeaderItem(c)->text() : QString();
        for (const QString &line : title.split('\n')) {
            const int w = head.horizontalAdvance(line) + headMargin;
            if (w > need) {
                need = w;
                worst = line;
            }
        }
        std::printf("WIDTH\t%d\t%s\t%d\t%d\t%s\n", c, width >= need ? "ok" : "short", width, need,
                    worst.toUtf8().constData());
    }
}

}   // namespace

int main(int argc, char **argv) {
    const bool wait = argc == 4 && std::string(argv[3]) == "--wait";
    if (argc != 3 && !wait) {
        std::fprintf(stderr, "usage: journal_driver <journal.xml> <data folder> [--wait]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    useProgramSettings();
    setMessageBoxAnswerer([](const MessageBoxRequest &r) {
        // One line per box: its line breaks are shown as " / ".
        QString text = QString::fromStdString(r.text);
        text.replace("\r\n", " / ").replace('\n', " / ");
        std::printf("MESSAGE\t%s\n", text.toUtf8().constData());
        return MB_OK;
    });
    OTVORI_BAZE(argv[2]);
    MainWindow w(&app);
    w.show();
    if (wait) {
        std::printf("READY\n");
        std::string line;
        std::getline(std::cin, line);
    }
    loadJournalFile(argv[1], w.fields(), w.data);
    std::printf("PIB\t%s\n", w.tinField->text().toUtf8().constData());
    std::printf("UKUPNO\t%s\n", w.totalField->text().toUtf8().constData());
    for (int r = 0; r < w.table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < w.table->columnCount(); ++c)
            cells << cellText(w.table, r, c);
        std::printf("ROW\t%s\n", cells.join('\t').toUtf8().constData());
    }
    printWidths(w.table);
    store::dbCloseAll();
    return 0;
}
