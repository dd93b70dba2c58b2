#include "app/startup.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QClipboard>
#include <QDir>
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

namespace {
// The machine's aplik.ini, read for an installed program only: an unpacked one keeps its
// settings in its own folder.
std::string machineIni() {
    return installedProgram() ? adminSettingsFolder() + "aplik.ini" : std::string();
}
}   // namespace

void POSTAVI_INI(std::string &path) {
    // The administrator's aplik.ini comes first (the machine's settings folder, then the one
    // beside the executable), so that every user of an installed program can be pointed at
    // one shared data folder.
    auto read = [](const std::string &ini) {
        return GETPRIVATEPROFILESTRING("Setup", Value("APLIK_PATH"), Value(""), ini);
    };
    path = machineIni().empty() ? std::string() : read(machineIni());
    if (path.empty())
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

// The administrator's settings that exist but cannot be read would silently send the user
// to a data folder of their own.
bool adminSettingsReadable() {
    const std::string ini = machineIni();
    const std::string why = ini.empty() ? std::string() : unreadableReason(ini);
    if (why.empty())
        return true;
    MSGSTOP("Pode" + L_S() + "avanja se ne mogu pro" + L_C() + "itati:\n" + ini +
            "\nRazlog: " + why + ". Program se zatvara.");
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
    // Tables another user made without the group's right to write are named now, not when
    // the first invoice cannot be stored. Other files kept there (an administrator's
    // read-only note) are not the program's business.
    const QDir tableDir(QString::fromStdString(dataPath + "VELDBAZE/"));
    for (const QFileInfo &f : tableDir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
        if (ownTableFile(f.fileName().toStdString()) && !f.isWritable()) {
            MSGSTOP("U fajl se ne mo" + L_Z() + "e pisati:\n" + f.filePath().toStdString() +
                    "\nProverite prava pristupa fajlu. Program se zatvara.");
            return false;
        }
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
    if (!adminSettingsReadable())
        return 1;
    std::string dataPath;
    POSTAVI_INI(dataPath);
    if (!foldersUsable(dataPath))
        return 1;
    POSTAVI_KONFIG(g_app, {}, true);
    PODESI_PALETU_DISABLED(g_app);
    const std::string work = workFolder();
    PRAVI_DIR(work + "TMP");
    // The update folder is private to this user; from a link planted in its place, or a
    // folder of someone else's, nothing is handed over.
    const bool updateFolderOurs = prepareUpdateFolder(work + "UPDFTP");
    // An installed program is updated by the package manager, never by itself. The hand-over
    // looks at local files only and ends the program before any table opens.
    const bool selfUpdating = !installedProgram();
    if (selfUpdating && updateFolderOurs && PROVERI_NOVU_VERZIJU(G_CUPDFOLDER()))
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
    // A closed window ends the program at once, whatever the version check still waits for.
    cancelUpdateNotice();
    return rc;
}

void QT_END() {
    if (g_ended)
        return;
    g_ended = true;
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

bool updateNoticeRunning() { return g_notice && g_notice->isRunning(); }

int endProcess(int rc) {
    // The check keeps nothing of ours and writes nothing: the process does not wait for its
    // server, and ends without tearing down under it what it may still be using.
    if (updateNoticeRunning()) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}

}   // namespace veldra
