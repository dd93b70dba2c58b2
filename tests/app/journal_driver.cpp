// Loads one journal into the real main window (headless) and prints what a user would read:
// the header "Ukupno", every cell of the summary table, and whether each column is wide
// enough for its texts by the font's metrics. FISKALNI is written under the given folder.
// Driven by exact_check.py, which checks the figures against its own exact calculation.
//
// Every line is written as it happens, so a caller can time the messages.
//
//   journal_driver <journal.xml> <data folder> [--wait | screenshot.png]
//   journal_driver --seek-check <data folder>
//
// With --wait it prints READY once the tables are open and the window is shown, and loads
// only after a line arrives on its standard input. With a picture file the window is shown
// maximised, as the program shows it, and the whole screen is saved after the load (run it
// under Xvfb with QT_QPA_PLATFORM=xcb to see what a user sees). VELDRA_FONT sets the font
// size, VELDRA_RENAME="code=name" remembers a secure element's name before the load. After
// the load it prints EVENTS with the longest time in milliseconds the window went without
// handling events during the load.
//
// STARTEVENTS is the same for the opening of the tables (a rebuild of an index among it), and
// LOADTIME the load's time in milliseconds. VELDRA_BOX_MS=N keeps each box up N milliseconds
// (the window answering) before it is answered, as a user who reads it; with VELDRA_STAY the
// program stays open after the load, idle, until a line arrives on its input, after printing
// DONE: "again" loads the file once more, anything else (or the end) ends it.
//
// VELDRA_PREKID="grouping:N" presses "Prekid" in the grouping box once it counts invoice N;
// "reading:M" in the reading box once it shows M MB read. The table of that stopped load is
// printed after "PHASE stopped" (with the rows FISKALNI then holds), the answers of the six
// report actions after "PHASE reports", and the same file is loaded again to its end; what
// that load shows follows "PHASE full" in the usual lines.
//
// With --seek-check it is another program reading FISKALNI meanwhile, as a user's reports
// would: until its standard input closes it seeks the key of a random row and, every 50
// seeks, checks the table (Table::check walks every tag under the index's lock), then prints
// SEEKCHECK with the seeks, the checks, the faults found (a seek that missed an existing row,
// a check that found the index unsound) and the seeks refused because a writer kept the index.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "app/tables.h"
#include "base/dates.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "core/neterr.h"
#include "desktop/shellopen.h"
#include "store/table.h"
#include "store/workarea.h"
#include "ui/konfig.h"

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

void printTable(MainWindow &w) {
    std::printf("PIB\t%s\n", w.tinField->text().toUtf8().constData());
    std::printf("UKUPNO\t%s\n", w.totalField->text().toUtf8().constData());
    for (int r = 0; r < w.table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < w.table->columnCount(); ++c)
            cells << cellText(w.table, r, c);
        std::printf("ROW\t%s\n", cells.join('\t').toUtf8().constData());
    }
}

// Presses "Prekid" in the chosen loop's box once its count reaches `at`: the grouping box
// shows "i/n", the reading box the megabytes read.
void pressPrekidAt(const QString &loop, double at) {
    auto *timer = new QTimer;
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, [timer, loop, at] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *cancel = top->isVisible() ? top->findChild<QPushButton *>() : nullptr;
            auto *label = top->findChild<QLabel *>();
            if (!cancel || !label || cancel->text() != "Prekid")
                continue;
            const QString text = label->text().trimmed();
            const bool grouping = text.contains('/');
            const double count = grouping ? text.section('/', 0, 0).trimmed().toDouble()
                                          : text.section(' ', 0, 0).toDouble();
            if (grouping == (loop == "grouping") && count >= at) {
                std::printf("PREKID\t%s\n", text.toUtf8().constData());
                cancel->click();
                timer->stop();
                timer->deleteLater();
                return;
            }
        }
    });
    timer->start();
}

int seekCheck(const std::string &folder) {
    std::atomic<bool> done{false};
    std::thread([&] {
        std::string line;
        while (std::getline(std::cin, line)) {}
        done = true;
    }).detach();
    const std::string path = folder + "/VELDBAZE/FISKALNI";
    auto t = store::Table::open(path, false, true);
    for (int i = 0; !t && i < 100 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        t = store::Table::open(path, false, true);
    }
    if (!t) {
        std::printf("SEEKCHECK\tnot open\n");
        return 1;
    }
    t->setLockPatience(4000);
    t->setOrder(1);
    std::mt19937 rng(28);
    long seeks = 0, checks = 0, faults = 0, refused = 0;
    std::printf("READY\n");
    while (!done) {
        const long n = t->lastRec();
        if (n > 0) {
            t->goTo(1 + long(rng() % n));
            const std::string key =
                t->get("PIB").text() + t->get("BE").text() + t->get("INV_NUMBER").text();
            ++seeks;
            NETERR(false);
            if (t->seek(key)) {
            } else if (NETERR()) {
                ++refused;   // a writer kept the index past the wait
                std::printf("REFUSED\tseek %s\n", key.c_str());
            } else {
                ++faults;
                std::printf("FAULT\tseek %s\n", key.c_str());
            }
        }
        if (seeks % 50 == 0) {
            ++checks;
            if (const std::string why = t->check(); !why.empty()) {
                ++faults;
                std::printf("FAULT\tcheck %s\n", why.c_str());
            }
        }
    }
    std::printf("SEEKCHECK\t%ld\t%ld\t%ld\t%ld\n", seeks, checks, faults, refused);
    return 0;
}

}   // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "--seek-check") {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        return seekCheck(argv[2]);
    }
    const bool wait = argc == 4 && std::string(argv[3]) == "--wait";
    const bool shot = argc == 4 && !wait;
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr,
                     "usage: journal_driver <journal.xml> <data folder> [--wait | shot.png]\n");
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
        if (const int ms = qEnvironmentVariableIntValue("VELDRA_BOX_MS")) {
            QElapsedTimer up;
            up.start();
            while (up.elapsed() < ms)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::printf("ANSWERED\n");
        }
        return MB_OK;
    });
    // The window's answers: the longest time between two turns of a 10 ms timer.
    QElapsedTimer sinceTurn;
    qint64 longest = 0;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout,
                     [&] { longest = std::max(longest, sinceTurn.restart()); });
    turns.start(10);
    sinceTurn.start();
    OTVORI_BAZE(argv[2]);
    longest = std::max(longest, sinceTurn.elapsed());
    std::printf("STARTEVENTS\t%lld\n", (long long)longest);
    if (const int size = qEnvironmentVariableIntValue("VELDRA_FONT"))
        G_NVEL_FONT(size);
    if (const QString rename = qEnvironmentVariable("VELDRA_RENAME"); rename.contains('='))
        STAVI_U_BAZU("BE", rename.section('=', 0, 0).toStdString(),
                     rename.section('=', 1).toStdString());
    MainWindow w(&app);
    if (shot) {
        w.showMaximized();
        // Xvfb has no window manager to do the maximising.
        w.setGeometry(w.screen()->availableGeometry());
    } else
        w.show();
    if (wait) {
        std::printf("READY\n");
        std::string line;
        std::getline(std::cin, line);
    }
    if (const QString prekid = qEnvironmentVariable("VELDRA_PREKID"); prekid.contains(':')) {
        platform::setDocumentOpener([](const std::string &path) {
            std::printf("OPENED\t%s\n", path.c_str());
            return true;
        });
        pressPrekidAt(prekid.section(':', 0, 0), prekid.section(':', 1).toDouble());
        loadJournalFile(argv[1], w.fields(), w.data);
        std::printf("PHASE\tstopped\n");
        printTable(w);
        store::Table *fiskalni = store::dbTable(std::string_view("FISKALNI"));
        std::printf("FISKALNI\t%ld\n", fiskalni ? fiskalni->lastRec() : -1L);
        std::printf("PHASE\treports\n");
        for (QPushButton *b : {w.tableButton, w.detailButton, w.saldoButton})
            for (QAction *a : b->menu()->actions())
                a->trigger();
        std::printf("PHASE\tfull\n");
    }
    // The window's answers during the load.
    longest = 0;
    sinceTurn.start();
    QElapsedTimer loadTime;
    loadTime.start();
    loadJournalFile(argv[1], w.fields(), w.data);
    const qint64 loadMs = loadTime.elapsed();
    longest = std::max(longest, sinceTurn.elapsed());
    turns.stop();
    if (shot) {
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const auto shoot = [&](const QString &file) {
            if (!w.screen()->grabWindow(0).save(file))
                std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
        };
        shoot(QString::fromLocal8Bit(argv[3]));
        // Then the total row at the bottom of the table, beside the picture.
        w.table->scrollToBottom();
        for (settle.restart(); settle.elapsed() < 500;)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QString end = QString::fromLocal8Bit(argv[3]);
        end.insert(end.lastIndexOf('.') < 0 ? end.size() : end.lastIndexOf('.'), "-end");
        shoot(end);
    }
    std::printf("EVENTS\t%lld\n", (long long)longest);
    std::printf("LOADTIME\t%lld\n", (long long)loadMs);
    printTable(w);
    printWidths(w.table);
    // Staying open: each line "again" loads the file once more.
    for (std::string line; wait && qEnvironmentVariableIsSet("VELDRA_STAY");) {
        std::printf("DONE\n");
        if (!std::getline(std::cin, line) || line != "again")
            break;
        longest = 0;
        turns.start(10);
        sinceTurn.start();
        loadTime.start();
        loadJournalFile(argv[1], w.fields(), w.data);
        longest = std::max(longest, sinceTurn.elapsed());
        turns.stop();
        std::printf("EVENTS\t%lld\n", (long long)longest);
        std::printf("LOADTIME\t%lld\n", (long long)loadTime.elapsed());
        printTable(w);
    }
    store::dbCloseAll();
    return 0;
}
