#include "app/startup.h"

#include <clocale>
#include <cstdlib>

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>
#include <QThread>

#include "app/mainwindow.h"
#include "app/tables.h"
#include "base/dates.h"
#include "base/files.h"
#include "base/ini.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "online/privatefile.h"
#include "online/updchk.h"
#include "online/updftp.h"
#include "platform/filelock.h"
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

}   // namespace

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
    // A write past the file-size limit is a failed write the program reports, not its end.
    platform::keepFileSizeSignalAway();
    // Stored numbers never take the desktop's decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    registerIconBundle();
    g_ended = false;
}

void POSTAVI_INI(std::string &path) {
    // An aplik.ini beside the executable comes first, so that an administrator can point
    // every user of an installed program at one shared data folder.
    auto read = [](const std::string &ini) {
        return GETPRIVATEPROFILESTRING("Setup", Value("APLIK_PATH"), Value(""), ini);
    };
    path = read(GETAPPPATH() + "aplik.ini");
    if (path.empty() && FN_INI("aplik.ini") != GETAPPPATH() + "aplik.ini")
        path = read(FN_INI("aplik.ini"));
    if (path.empty())
        path = userDataFolder();
}

namespace {

bool sayUnwritable(const std::string &folder) {
    MSGSTOP("U folder se ne mo" + L_Z() + "e pisati:\n" + folder +
            "\nProverite prava pristupa folderu. Program se zatvara.");
    return false;
}

// Every folder the program writes to, checked before anything is written, so that a folder
// that cannot be written is named to the user instead of failing table by table.
bool foldersUsable(std::string dataPath) {
    if (dataPath.empty() || dataPath.back() != '/')
        dataPath += '/';
    // A data folder named in aplik.ini must exist: a shared folder that is not mounted must
    // not be replaced by an empty one. The user's own data folder is made when missing.
    if (dataPath != userDataFolder() && !QFileInfo(QString::fromStdString(dataPath)).isDir()) {
        MSGSTOP("Folder sa podacima ne postoji:\n" + dataPath +
                "\nProverite APLIK_PATH u aplik.ini. Program se zatvara.");
        return false;
    }
    // VELDBAZE itself is made with the tables, after a possible hand-over to the updater.
    std::string tables = dataPath + "VELDBAZE/";
    if (!QFileInfo::exists(QString::fromStdString(tables)))
        tables = dataPath;
    for (const std::string &f : {tables, workFolder() + "TMP/", userConfigFolder()})
        if (!writableFolder(f))
            return sayUnwritable(f);
    return true;
}

}   // namespace

void useProgramSettings() {
    // Texts are UTF-8 bytes throughout and cross to Qt as UTF-8; the letter helpers follow.
    G_ISUTF8(true);
    setDateFormat("dd.mm.yyyy");
    store::hideDeleted(true);
    SETEPOCH();
}

int MAIN() {
    useProgramSettings();
    store::defaultDriver(std::string("DBFCDX"));
    std::string dataPath;
    POSTAVI_INI(dataPath);
    if (!foldersUsable(dataPath))
        return 1;
    POSTAVI_KONFIG(g_app, {}, true);
    PODESI_PALETU_DISABLED(g_app);
    const std::string work = workFolder();
    PRAVI_DIR(work + "TMP");
    // The update folder is private to this user; a link planted in its place is not used.
    online::ensurePrivateFolder(work + "UPDFTP");
    G_CUPDFOLDER(work + "UPDFTP");
    // An installed program is updated by the package manager, never by itself. The hand-over
    // looks at local files only and ends the program before any table opens.
    const bool selfUpdating = !installedProgram();
    if (selfUpdating && PROVERI_NOVU_VERZIJU(G_CUPDFOLDER()))
        return 0;
    OTVORI_BAZE(dataPath);

    MainWindow window(g_app);
    window.showMaximized();
    // The window first: the version notice asks the secret store and the server on a worker
    // and shows its message when the answer arrives.
    if (selfUpdating)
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

}   // namespace veldra
