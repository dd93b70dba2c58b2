#include "updater/update.h"

#include "base/codepage.h"
#include "base/dates.h"
#include "base/letters.h"
#include "ui/libqt.h"
#include "updater/updbase.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <thread>

namespace veldra {

namespace {

int g_waitMs = 3000;

// Until the copy is over a close request is refused: the copy and the restore must
// never be cut short.
class UpdateWindow : public QMainWindow {
public:
    bool busy = false;

protected:
    void closeEvent(QCloseEvent *e) override
    {
        if (busy) e->ignore();
        else QMainWindow::closeEvent(e);
    }
};

// Fixed texts are Windows-1250 bytes; paths come from the command line in the file system's
// encoding and are shown as such.
QString fixed(const std::string &text) { return textToQt(text); }
QString path(const std::string &text) { return QString::fromLocal8Bit(text.c_str()); }

} // namespace

int setUpdaterWaitMs(int ms)
{
    int old = g_waitMs;
    g_waitMs = ms;
    return old;
}

void RADI(const std::string &cNewExe, const std::string &cTargetExe, QLabel *oLabel, bool &lSuccess,
          QProgressBar *oBar, QPushButton *oButton)
{
    const std::string backup = cTargetExe + ".old";
    oButton->setEnabled(false);
    QString text = fixed("Objavljena je nova verzija programa.") + "\n" + fixed("Kopiram ") + path(cNewExe) +
                   " -> " + path(cTargetExe);
    oLabel->setText(text);
    QApplication::processEvents();

    // no events during the pause
    std::this_thread::sleep_for(std::chrono::milliseconds(g_waitMs));

    upd::COPYFILE(cTargetExe, backup, nullptr, true);
    bool restoreFailed = false;
    if (upd::COPYFILE(cNewExe, cTargetExe, oBar, false)) {
        text += "\n" + fixed("Kopiranje uspe" + L_S() + "no.") + "\n" + fixed("Kliknite na Ok za nastavak...");
        oLabel->setText(text);
        lSuccess = true;
    } else {
        text += "\n" + fixed("Gre" + L_S() + "ka pri kopiranju!");
        oLabel->setText(text);
        restoreFailed = !upd::COPYFILE(backup, cTargetExe, nullptr, true);
    }
    const QString qBackup = QString::fromLocal8Bit(backup.c_str());
    if (QFile::exists(qBackup) && !restoreFailed) QFile::remove(qBackup);
    oButton->setEnabled(true);
}

void POKRENI_EXE(const std::string &cProgram, const std::string &cParams)
{
    SHELLEXECUTE(Value(), Value(), Value(cProgram), Value(cParams), Value(), Value(1));
}

QMainWindow *updateWindow(const std::string &cNewExe, const std::string &cTargetExe,
                          const std::string &cRestartArgs)
{
    auto *win = new UpdateWindow;
    win->setAttribute(Qt::WA_DeleteOnClose, false);
    win->setWindowTitle("Update");
    QFont font = win->font();
    font.setPointSize(12);
    win->setFont(font);
    win->resize(600, 220);
    auto *central = new QWidget(win);
    auto *layout = new QVBoxLayout(central);
    auto *label = new QLabel(central);
    label->setObjectName("lblStatus");
    // long paths must not widen the window beyond its 600 pixels
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *bar = new QProgressBar(central);
    bar->setObjectName("pbKopiranje");
    bar->hide();
    auto *button = new QPushButton("&Ok", central);
    button->setObjectName("btnOk");
    button->setDefault(true);
    layout->addWidget(label);
    layout->addWidget(bar);
    layout->addWidget(button);
    win->setCentralWidget(central);

    auto success = std::make_shared<bool>(false);
    QObject::connect(button, &QPushButton::clicked, win, [=] {
        if (*success) POKRENI_EXE(cTargetExe, cRestartArgs);
        win->close();
    });

    win->showNormal();
    win->busy = true;
    RADI(cNewExe, cTargetExe, label, *success, bar, button);
    win->busy = false;
    return win;
}

int UPDATE(const std::string &cNewExe, const std::string &cTargetExe, const std::string &cRestartArgs)
{
    G_ISUTF8(false);
    setDateFormat("dd.mm.yyyy");
    setEpoch(1920);
    std::unique_ptr<QMainWindow> win(updateWindow(cNewExe, cTargetExe, cRestartArgs));
    // Headless end-to-end runs have nobody at the keyboard: they ask for the button press.
    if (qEnvironmentVariableIntValue("VELDRA_TEST_UPDATE_PRESS_OK") == 1)
        QTimer::singleShot(0, win.get(), [w = win.get()] { w->findChild<QPushButton *>("btnOk")->click(); });
    if (win->isVisible()) QApplication::exec();
    return 0;
}

} // namespace veldra
