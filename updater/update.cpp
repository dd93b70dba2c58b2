#include "updater/update.h"

#include "base/codepage.h"
#include "base/dates.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "core/version.h"
#include "online/manifest.h"
#include "online/pathparts.h"
#include "platform/privatefile.h"
#include "platform/process.h"
#include "ui/libqt.h"
#include "updater/updbase.h"

#include <zlib.h>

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
#include <climits>
#include <memory>
#include <thread>

namespace veldra {

namespace {

int g_waitMs = 3000;
bool g_unattended = false;

// Until the copy is over a close request is refused: the copy and the restore must
// never be cut short.
class UpdateWindow : public QMainWindow {
public:
    bool busy = false;

protected:
    void closeEvent(QCloseEvent *e) override {
        if (busy)
            e->ignore();
        else
            QMainWindow::closeEvent(e);
    }
};

// Fixed texts are Windows-1250 bytes; paths come from the command line in the file system's
// encoding and are shown as such.
QString fixed(const std::string &text) { return textToQt(text); }
QString path(const std::string &text) { return QString::fromLocal8Bit(text.c_str()); }

}   // namespace

void setUnattended(bool on) { g_unattended = on; }

int setUpdaterWaitMs(int ms) {
    int old = g_waitMs;
    g_waitMs = ms;
    return old;
}

namespace {

void advance(QProgressBar *oBar, long long done, long long unit) {
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    if (oBar)
        oBar->setValue(static_cast<int>(done / unit));
}

// Reads the written copy back from disk: its SHA-256 and CRC-32.
bool digestOf(platform::AtomicFile &file, std::string &sha, unsigned long &crc) {
    online::Sha256 h;
    crc = ::crc32(0L, Z_NULL, 0);
    char buf[65536];
    long long at = 0;
    for (;;) {
        const long long n = file.readAt(buf, sizeof buf, at);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        h.add(buf, static_cast<size_t>(n));
        crc = ::crc32(crc, reinterpret_cast<const Bytef *>(buf), static_cast<uInt>(n));
        at += n;
    }
    sha = h.hex();
    return true;
}

}   // namespace

InstallResult installExecutable(const std::string &cNewExe, const std::string &cTargetExe,
                                QProgressBar *oBar) {
    const std::string folder = online::folderPart(cTargetExe);
    const std::string name = online::namePart(cTargetExe);
    if (cNewExe.empty() || name.empty())
        return InstallResult::NotOpened;

    platform::PlainFileReader src;
    if (!src.open(cNewExe))
        return InstallResult::NotOpened;

    // The signed manifest names the file, its version, size and digest. The copy below is
    // checked against it, so a file swapped in while we waited is refused.
    auto text = platform::readSmallFile(cNewExe + ".manifest", online::kManifestMaxBytes);
    if (!text)
        return InstallResult::Refused;
    const online::ReleaseVerdict verdict = online::checkManifest(
        *text, online::publisherPublicKey(), online::lowerAscii(name), kVeldraVersion);
    if (!verdict.ok())
        return InstallResult::Refused;
    const online::ReleaseManifest &m = verdict.manifest;
    if (src.size() != m.size)
        return InstallResult::Refused;

    // The new file takes the target's mode; a target not there yet becomes a plain program.
    unsigned mode = 0755;
    const platform::PathInfo target = platform::pathInfo(cTargetExe);
    const bool targetExists = target.exists;
    if (targetExists) {
        if (!target.regular)
            return InstallResult::NotOpened;
        mode = target.mode | 0500;   // the owner can always read and run it
    }
    platform::AtomicFile::removeLeftovers(folder, name);   // of a run that was killed
    platform::AtomicFile out;
    if (!out.create(folder, name, mode))
        return InstallResult::NotOpened;

    const long long unit = m.size / INT_MAX + 1;
    if (oBar) {
        oBar->show();
        oBar->setRange(0, static_cast<int>(m.size / unit));
    }
    unsigned long srcCrc = ::crc32(0L, Z_NULL, 0);
    long long done = 0;
    bool ok = true;
    char buf[4096];
    for (;;) {
        const long long n = src.read(buf, sizeof buf);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        done += n;
        // never more than the signed size
        if (done > m.size || !out.write(buf, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
        srcCrc = ::crc32(srcCrc, reinterpret_cast<const Bytef *>(buf), static_cast<uInt>(n));
        advance(oBar, done, unit);
    }
    if (oBar) {
        oBar->setValue(0);
        oBar->hide();
    }
    if (!ok)
        return InstallResult::Failed;
    if (!out.sync())
        return InstallResult::Failed;
    std::string sha;
    unsigned long crc = 0;
    if (!digestOf(out, sha, crc))
        return InstallResult::Failed;
    if (out.written() != m.size || sha != m.sha256)
        return InstallResult::Refused;
    if (crc != srcCrc)
        return InstallResult::Failed;

    // The old executable stays reachable as the backup until the new one stands in its place:
    // a second name for it (or, where the file system has none, a rename), then one rename over.
    const std::string backup = cTargetExe + ".old";
    bool backupIsLink = false;
    if (targetExists) {
        platform::removeFile(backup);
        if (platform::linkFile(cTargetExe, backup))
            backupIsLink = true;
        else if (!platform::renameFile(cTargetExe, backup))
            return InstallResult::Failed;
    }
    if (!out.commit()) {
        // put the old one back by name; the temporary file is already gone
        if (targetExists && !backupIsLink)
            platform::renameFile(backup, cTargetExe);
        else
            platform::removeFile(backup);
        return InstallResult::Failed;
    }
    if (targetExists)
        platform::removeFile(backup);
    return InstallResult::Installed;
}

void RADI(const std::string &cNewExe, const std::string &cTargetExe, QLabel *oLabel, bool &lSuccess,
          QProgressBar *oBar, QPushButton *oButton) {
    oButton->setEnabled(false);
    QString text = fixed("Objavljena je nova verzija programa.") + "\n" + fixed("Kopiram ") +
                   path(cNewExe) + " -> " + path(cTargetExe);
    oLabel->setText(text);
    QApplication::processEvents();

    // no events during the pause
    std::this_thread::sleep_for(std::chrono::milliseconds(g_waitMs));

    const InstallResult r = installExecutable(cNewExe, cTargetExe, oBar);
    if (r == InstallResult::Installed) {
        text += "\n" + fixed("Kopiranje uspe" + L_S() + "no.") + "\n" +
                fixed("Kliknite na Ok za nastavak...");
        oLabel->setText(text);
        lSuccess = true;
    } else {
        if (r == InstallResult::NotOpened)
            MSGSTOP("Greska pri kopiranju !\r\nPonovite ...");
        text += "\n" + fixed("Gre" + L_S() + "ka pri kopiranju!");
        oLabel->setText(text);
    }
    oButton->setEnabled(true);
}

void POKRENI_EXE(const std::string &cProgram, const std::string &cParams) {
    // Started as a program only; a file that is none is never handed to the desktop's opener.
    if (!platform::isProgramFile(cProgram))
        return;
    // The text came as one argument and goes on as one, never split again.
    std::vector<std::string> argv{cProgram};
    if (!cParams.empty())
        argv.push_back(cParams);
    platform::startDetached(argv);
}

QMainWindow *updateWindow(const std::string &cNewExe, const std::string &cTargetExe,
                          const std::string &cRestartArgs) {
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
    win->setProperty("veldraInstalled", false);
    QObject::connect(button, &QPushButton::clicked, win, [=] {
        if (*success)
            POKRENI_EXE(cTargetExe, cRestartArgs);
        win->close();
    });

    win->showNormal();
    win->busy = true;
    RADI(cNewExe, cTargetExe, label, *success, bar, button);
    win->setProperty("veldraInstalled", *success);
    win->busy = false;
    return win;
}

int UPDATE(const std::string &cNewExe, const std::string &cTargetExe,
           const std::string &cRestartArgs) {
    G_ISUTF8(false);
    setDateFormat("dd.mm.yyyy");
    setEpoch(1920);
    if (g_unattended)
        setMessageBoxAnswerer([](const MessageBoxRequest &) { return MB_OK; });
    std::unique_ptr<QMainWindow> win(updateWindow(cNewExe, cTargetExe, cRestartArgs));
    if (g_unattended)
        QTimer::singleShot(0, win.get(),
                           [w = win.get()] { w->findChild<QPushButton *>("btnOk")->click(); });
    if (win->isVisible())
        QApplication::exec();
    return win->property("veldraInstalled").toBool() ? 0 : 1;
}

}   // namespace veldra
