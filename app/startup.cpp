#include "app/startup.h"

#include <clocale>
#include <cstdlib>

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QScreen>
#include <QThread>

#include "app/mainwindow.h"
#include "app/tables.h"
#include "base/dates.h"
#include "base/files.h"
#include "base/ini.h"
#include "base/letters.h"
#include "online/updchk.h"
#include "online/privatefile.h"
#include "online/updftp.h"
#include "store/table.h"
#include "store/workarea.h"
#include "ui/konfig.h"
#include "ui/libqt.h"
#include "ui/myerror.h"

// The icon bundle is compiled in from app/rcc_veldra.qrc; a static library needs it named.
static void registerIconBundle() { Q_INIT_RESOURCE(rcc_veldra); }
static void unregisterIconBundle() { Q_CLEANUP_RESOURCE(rcc_veldra); }

namespace veldra {

namespace {

QApplication *g_app = nullptr;
bool g_ended = false;
QPointer<QThread> g_notice;

// The notice's worker ends within its own time limits; the program does not end under it.
void waitForUpdateNotice() {
    if (g_notice && g_notice->isRunning())
        g_notice->wait();
}
std::function<void(MainWindow *)> g_shownHook;

} // namespace

QApplication *veldraApplication() { return g_app; }

std::function<void(MainWindow *)> setMainWindowShownHook(std::function<void(MainWindow *)> hook) {
    std::swap(hook, g_shownHook);
    return hook;
}

void QT_START(int &argc, char **argv) {
    MY_ERRORSYS();
    // A fatal run-time error ends the program through the same exit procedure.
    setFatalExitSteps([] { QT_END(); });
    g_app = new QApplication(argc, argv);
    // Stored numbers never take the desktop's decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    registerIconBundle();
    g_ended = false;
}

void POSTAVI_INI(std::string &path) {
    path = GETPRIVATEPROFILESTRING("Setup", Value("APLIK_PATH"), Value(""), FN_INI("aplik.ini"));
    if (path.empty())
        path = GETAPPPATH();
}

int MAIN() {
    // Texts are UTF-8 bytes throughout and cross to Qt as UTF-8; the letter helpers follow.
    G_ISUTF8(true);
    setDateFormat("dd.mm.yyyy");
    store::hideDeleted(true);
    SETEPOCH();
    store::defaultDriver(std::string("DBFCDX"));
    std::string dataPath;
    POSTAVI_INI(dataPath);
    POSTAVI_KONFIG(g_app, {}, true);
    PODESI_PALETU_DISABLED(g_app);
    const std::string appPath = GETAPPPATH();
    PRAVI_DIR(appPath + "TMP");
    // The update folder is private to this user; a link planted in its place is not used.
    online::ensurePrivateFolder(appPath + "UPDFTP");
    G_CUPDFOLDER(appPath + "UPDFTP");
    // The hand-over looks at local files only and ends the program before any table opens.
    if (PROVERI_NOVU_VERZIJU(G_CUPDFOLDER()))
        return 0;
    OTVORI_BAZE(dataPath);

    MainWindow window(g_app);
    window.showMaximized();
    // The window first: the version notice asks the secret store and the server on a worker
    // and shows its message when the answer arrives.
    g_notice = startUpdateNotice(kVeldraVersion);
    if (g_shownHook)
        g_shownHook(&window);
    const int rc = g_app->exec();
    waitForUpdateNotice();
    return rc;
}

void QT_END() {
    if (g_ended)
        return;
    g_ended = true;
    waitForUpdateNotice();
    if (g_app) {
        QClipboard *clip = QGuiApplication::clipboard();
        if (clip && clip->ownsClipboard())
            clip->clear();
    }
    store::dbCloseAll();
    unregisterIconBundle();
    if (g_app)
        g_app->quit();
}

} // namespace veldra
