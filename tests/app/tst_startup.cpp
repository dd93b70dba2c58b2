// The whole start-up as the program runs it: init procedure, MAIN, the shown window, the exit
// procedure. Without aplik.ini the tables live under the program folder.
#include <QtTest>

#include <openssl/evp.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "base/files.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "online/manifest.h"
#include "online/updchk.h"
#include "platform/apppath.h"
#include "platform/userfolders.h"
#include "store/workarea.h"
#include "ui/konfig.h"

using namespace veldra;

// Each slot runs the whole start through MAIN() with hooks and folder overrides in place, then
// checks what is left in the windows, the work areas and the folders. A slot whose name ends in
// _data supplies the rows for the slot of the same name without that ending.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void handOverEndsBeforeAnyTable();
    void installedKeepsFilesInUserFolders();
    void installedStopsOnUnusableFolders_data();
    void installedStopsOnUnusableFolders();
    void updateFolderOfOursOnly_data();
    void updateFolderOfOursOnly();
    void startsAndEnds();
};

namespace {

// Writes a manifest for `file` (a newer version), signed with a fresh key that becomes the
// publisher's.
bool signAsPublisher(const QString &file) {
    // The file's bytes are read whole because the manifest carries their size and SHA-256; an
    // unreadable file gives false before any key is made.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    EVP_PKEY *key = nullptr;
    // A fresh Ed25519 key pair is made on each call; ok follows every step so that, on any
    // failure, the contexts are still freed before false is returned.
    EVP_PKEY_CTX *kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    bool ok = kctx && EVP_PKEY_keygen_init(kctx) == 1 && EVP_PKEY_keygen(kctx, &key) == 1;
    EVP_PKEY_CTX_free(kctx);
    // The manifest holds the version 2099.01.01, the lowercased file name, the byte count and the
    // hex SHA-256 of the content.
    const online::ReleaseManifest m{
        "2099.01.01", QFileInfo(file).fileName().toLower().toStdString(), data.size(),
        online::sha256Hex(std::string_view(data.constData(), data.size()))};
    // manifestBody gives the exact text that is signed, and the same text is written into the
    // manifest ahead of the signature line.
    const std::string body = online::manifestBody(m);
    // Raw Ed25519 public keys are 32 bytes and signatures 64; pubLen and sigLen go in as buffer
    // sizes and come back as the lengths written.
    unsigned char pub[32], sig[64];
    size_t pubLen = sizeof pub, sigLen = sizeof sig;
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    // The chain stops at the first call that does not return 1; Ed25519 signs in one pass, so the
    // digest argument of EVP_DigestSignInit is null.
    ok = ok && EVP_PKEY_get_raw_public_key(key, pub, &pubLen) == 1 &&
         EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestSign(md, sig, &sigLen, reinterpret_cast<const unsigned char *>(body.data()),
                        body.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    if (!ok)
        return false;
    // The process-wide publisher key becomes this fresh key, so the start's check accepts this
    // manifest; it stays set until it is reset with std::nullopt.
    online::setPublisherPublicKey(
        QByteArray(reinterpret_cast<const char *>(pub), 32).toHex().toStdString());
    QFile s(file + ".manifest");
    const QByteArray text = QByteArray::fromStdString(body) + "signature=" +
                            QByteArray(reinterpret_cast<const char *>(sig), 64).toHex() + "\n";
    // True only when the file opens and every byte is written.
    return s.open(QIODevice::WriteOnly) && s.write(text) == text.size();
}

}   // namespace

void TestStartup::handOverEndsBeforeAnyTable() {
    // The result is joined directly to names, so it ends in a separator.
    const QString appPath = QString::fromStdString(GETAPPPATH());
    const QString exe = QCoreApplication::applicationFilePath();
    // The candidate has the running test executable's file name, inside UPDFTP.
    const QString candidate = appPath + "UPDFTP/" + QFileInfo(exe).fileName();
    const QString updater = appPath + "update";
    const QString argsFile = appPath + "update_args.txt";
    // Skips so that an existing update program is neither overwritten nor deleted by the clean-up.
    if (QFile::exists(updater))
        QSKIP("an update program lies in the test program's folder");
    // With VELDBAZE gone first, the later check proves that the start created no table folder.
    QDir(appPath + "VELDBAZE").removeRecursively();
    // Whatever happens, the next start must find no candidate and no updater.
    const auto cleanUp = qScopeGuard([=] {
        setMainWindowShownHook({});
        for (const QString &f :
             {updater, argsFile, candidate, candidate + ".manifest", candidate + ".predato"})
            QFile::remove(f);
    });
    // A leftover argument file would make the polling check below pass at once.
    QFile::remove(argsFile);
    QDir().mkpath(appPath + "UPDFTP");
    QFile::remove(candidate);
    QVERIFY(QFile::copy(exe, candidate));
    QFile c(candidate);
    QVERIFY(c.open(QIODevice::ReadWrite));
    // A modification time one day ahead makes the candidate newer than the running executable.
    QVERIFY(
        c.setFileTime(QDateTime::currentDateTime().addDays(1), QFileDevice::FileModificationTime));
    c.close();
    QVERIFY(signAsPublisher(candidate));
    {
        QFile u(updater);
        QVERIFY(u.open(QIODevice::WriteOnly));
        // The stub updater writes its arguments to update_args.txt beside itself, so the test sees
        // how it was called; the owner execute bit is added next.
        u.write("#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/update_args.txt\"\n");
        u.close();
        u.setPermissions(u.permissions() | QFileDevice::ExeOwner);
    }
    bool shown = false;
    setMainWindowShownHook([&](MainWindow *) { shown = true; });
    // MAIN returns 0 here even though it hands over and shows no window.
    const int rc = MAIN();
    QCOMPARE(rc, 0);
    QVERIFY(!shown);
    // A work area of 0 means the table is open in none.
    QCOMPARE(store::dbAreaOf("ZAPAMTI"), 0);
    QVERIFY(!QDir(appPath + "VELDBAZE").exists());
    // The updater may write its file after MAIN has returned, so the check polls for up to 5000
    // ms.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argsFile), 5000);
    QFile args(argsFile);
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QString line = QString::fromUtf8(args.readAll()).trimmed();
    // Both the candidate's path and the running program's path must appear among the arguments;
    // the line is printed on failure.
    QVERIFY2(line.contains(candidate) && line.contains(exe), qPrintable(line));
}

namespace {

// An installed program: the program folder is `bin` in a scratch folder that the program
// does not write, HOME is `home` beside it.
struct Installed {
    // The scratch folder is deleted when the object is destroyed.
    QTemporaryDir root;
    QStringList messages;
    // Member initialisers run before the constructor body, so this holds HOME as it was before the
    // override.
    const QByteArray oldHome = qgetenv("HOME");
    Installed() {
        QDir().mkpath(root.filePath("bin"));
        QDir().mkpath(root.filePath("home"));
        // With these variables unset, the user folders follow from HOME alone, giving the
        // .local/share, .config and .cache paths checked below.
        for (const char *v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qunsetenv(v);
        qputenv("HOME", root.filePath("home").toUtf8());
        platform::setProgramFolderOverride(root.filePath("bin").toStdString());
        platform::setInstalledModeOverride(true);
        // Each box's text is recorded and answered with MB_OK, so no box waits for input.
        setMessageBoxAnswerer([this](const MessageBoxRequest &r) {
            messages << QString::fromStdString(r.text);
            return MB_OK;
        });
    }
    // The destructor body runs before the members are destroyed, so tables are closed before the
    // scratch folder is deleted.
    ~Installed() {
        setMainWindowShownHook({});
        setMessageBoxAnswerer({});
        platform::setInstalledModeOverride(std::nullopt);
        platform::setProgramFolderOverride({});
        qputenv("HOME", oldHome);
        store::dbCloseAll();
    }
    // The file goes beside the program in bin; a failed open ends only this function.
    void writeAplikIni(const QByteArray &text) {
        QFile f(root.filePath("bin/aplik.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

}   // namespace

void TestStartup::installedKeepsFilesInUserFolders() {
    Installed in;
    const QString home = in.root.filePath("home");
    bool tablesOpen = false;
    // The hook checks that both tables are open at show time, then queues the close for the event
    // loop so that MAIN can return.
    setMainWindowShownHook([&](MainWindow *w) {
        tablesOpen = store::dbAreaOf("ZAPAMTI") && store::dbAreaOf("FISKALNI");
        w->updateButton->click();   // an installed program is updated by the package manager
        QTimer::singleShot(0, w, &QWidget::close);
    });
    QCOMPARE(MAIN(), 0);
    QVERIFY(tablesOpen);
    QVERIFY(QFile::exists(home + "/.local/share/veldra/VELDBAZE/FISKALNI.DBF"));
    QVERIFY(QDir(home + "/.cache/veldra/TMP").exists());
    QCOMPARE(QString::fromStdString(G_CUPDFOLDER()), home + "/.cache/veldra/UPDFTP");
    // section('/', 0, -2) drops the file name and keeps its folder.
    QCOMPARE(QString::fromStdString(FN_USERINI()).section('/', 0, -2), home + "/.config/veldra");
    // Exactly one box is expected, the one that the update button's click raises.
    QCOMPARE(in.messages, QStringList{"Verzija 2022.06.08\nProgram je instaliran paketom: nove "
                                      "verzije donosi upravljač paketima sistema (apt), ne sam "
                                      "program."});
    // The program folder stays empty: nothing is written beside the installed program.
    QCOMPARE(QDir(in.root.filePath("bin")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
    // Closing the tables lets the second start open them at the new location.
    store::dbCloseAll();

    // An aplik.ini beside the executable names a shared data folder, here in quotes.
    QDir().mkpath(in.root.filePath("deljeno sa blankom"));
    // The path is quoted, contains spaces, ends in a slash and uses CRLF line endings.
    in.writeAplikIni("[Setup]\r\nAPLIK_PATH=\"" + in.root.filePath("deljeno sa blankom/").toUtf8() +
                     "\"\r\n");
    setMainWindowShownHook([](MainWindow *w) { QTimer::singleShot(0, w, &QWidget::close); });
    QCOMPARE(MAIN(), 0);
    QVERIFY(QFile::exists(in.root.filePath("deljeno sa blankom/VELDBAZE/FISKALNI.DBF")));
}

// In home and aplikPath, a leading ~ stands for the scratch folder's path with its trailing slash,
// so ~file is the empty file that the test creates there.
void TestStartup::installedStopsOnUnusableFolders_data() {
    QTest::addColumn<QString>("home");   // relative to the scratch folder
    QTest::addColumn<QByteArray>("aplikPath");
    QTest::addColumn<QString>("message");   // "~" is the scratch folder
    QTest::newRow("home is a file") << "file" << QByteArray()
                                    << "U folder se ne može pisati:\n~file/.local/share/veldra/"
                                       "\nProverite prava pristupa folderu. Program se "
                                       "zatvara.";
    QTest::newRow("missing shared data folder")
        << "home" << QByteArray("~nema/deljeno")
        << "Folder sa podacima ne postoji:\n~nema/deljeno/\nProverite APLIK_PATH u aplik.ini. "
           "Program se zatvara.";
    QTest::newRow("shared data folder is a file")
        << "home" << QByteArray("~file")
        << "Folder sa podacima ne postoji:\n~file/\nProverite APLIK_PATH u aplik.ini. "
           "Program se zatvara.";
}

void TestStartup::installedStopsOnUnusableFolders() {
    QFETCH(QString, home);
    QFETCH(QByteArray, aplikPath);
    QFETCH(QString, message);
    Installed in;
    // The path ends in '/', so root + "file" and the expanded ~ names agree.
    const QString root = in.root.path() + "/";
    QFile f(root + "file");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // This overrides the HOME set by Installed; the "home is a file" row points it at the empty
    // file.
    qputenv("HOME", (root + home).toUtf8());
    if (!aplikPath.isEmpty())
        in.writeAplikIni("[Setup]\r\nAPLIK_PATH=" + aplikPath.replace("~", root.toUtf8()) + "\r\n");
    bool shown = false;
    setMainWindowShownHook([&](MainWindow *w) {
        shown = true;
        QTimer::singleShot(0, w, &QWidget::close);
    });
    // MAIN returns 1 when it stops over a folder it cannot use, before any table opens.
    QCOMPARE(MAIN(), 1);
    QVERIFY(!shown);
    QCOMPARE(store::dbAreaOf("FISKALNI"), 0);
    // Exactly one box, with ~ expanded to the scratch path.
    QCOMPARE(in.messages, QStringList{message.replace("~", root)});
}

// Runs in the real folder of the test program, not in installed mode.
void TestStartup::startsAndEnds() {
    const QString appPath = QString::fromStdString(GETAPPPATH());
    // Skips because an aplik.ini could send the data elsewhere.
    if (QFile::exists(appPath + "aplik.ini"))
        QSKIP("an aplik.ini lies in the test program's folder");
    QDir(appPath + "VELDBAZE").removeRecursively();
    QStringList messages;
    setMessageBoxAnswerer([&](const MessageBoxRequest &r) {
        messages << QString::fromStdString(r.text);
        return MB_OK;
    });

    bool shown = false;
    QString title, loadText, iconState;
    bool maximised = false, tablesOpen = false;
    // The hook records the window's state at the moment it is shown, then queues its close.
    setMainWindowShownHook([&](MainWindow *w) {
        shown = true;
        title = w->windowTitle();
        maximised = w->windowState() & Qt::WindowMaximized;
        loadText = w->loadButton->text();
        iconState = w->windowIcon().isNull() ? "none" : "icon";
        tablesOpen = store::dbAreaOf("ZAPAMTI") && store::dbAreaOf("FISKALNI");
        QTimer::singleShot(0, w, &QWidget::close);
    });
    QCOMPARE(MAIN(), 0);
    QVERIFY(shown);
    QCOMPARE(title, QString("Veldra   (ver 2022.06.08)"));
    QVERIFY(maximised);
    QCOMPARE(loadText, QString("Učitaj XML fajl"));
    QCOMPARE(iconState, QString("icon"));
    QVERIFY(tablesOpen);
    QVERIFY(G_ISUTF8());
    // Both tables must exist along with their .cdx index files.
    for (const char *f : {"VELDBAZE/ZAPAMTI.DBF", "VELDBAZE/ZAPAMTI.cdx", "VELDBAZE/FISKALNI.DBF",
                          "VELDBAZE/FISKALNI.cdx"})
        QVERIFY2(QFile::exists(appPath + f), f);
    QVERIFY(QDir(appPath + "TMP").exists() && QDir(appPath + "UPDFTP").exists());
    QCOMPARE(QString::fromStdString(G_CUPDFOLDER()), appPath + "UPDFTP");
    QCOMPARE(messages, QStringList());
    // The icon bundle answers at its paths until the exit procedure.
    QVERIFY(QFile::exists(":/res/veldra.png") && QFile::exists(":/res/stampa.png"));

    // After the exit procedure, tables are closed and the resource bundle no longer answers.
    QT_END();
    QCOMPARE(store::dbAreaOf("FISKALNI"), 0);
    QVERIFY(!QFile::exists(":/res/veldra.png"));
    QT_END();   // a second call does nothing
}

// A program folder in a scratch folder, not installed; in it the program (older than the
// candidate) and an `update` that notes its arguments. `UPDFTP` is the program's own folder,
// a link to another folder of the user's, or a file; a genuine newer release waits in the
// folder it names. Only from its own folder does the start hand it over.
void TestStartup::updateFolderOfOursOnly_data() {
    // kind selects what bin/UPDFTP is; handedOver is whether the start must pass the release to
    // the updater.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("handedOver");
    QTest::newRow("its own folder") << "own" << true;
    QTest::newRow("a link to another folder") << "link" << false;
    QTest::newRow("a file") << "file" << false;
}

void TestStartup::updateFolderOfOursOnly() {
    QFETCH(QString, kind);
    QFETCH(bool, handedOver);
    QTemporaryDir root;
    const QString bin = root.filePath("bin"), other = root.filePath("drugi");
    QDir().mkpath(bin);
    QDir().mkpath(other);
    QDir().mkpath(root.filePath("home"));
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", root.filePath("home").toUtf8());
    platform::setProgramFolderOverride(bin.toStdString() + "/");
    // Installed mode is forced off, so the program keeps its files in its own folder.
    platform::setInstalledModeOverride(false);
    // The comparison uses the fake program in bin, not the test executable.
    setExeFileNameOverride((bin + "/veldra").toStdString());
    QStringList messages;
    setMessageBoxAnswerer([&](const MessageBoxRequest &r) {
        messages << QString::fromStdString(r.text);
        return MB_OK;
    });
    bool shown = false;
    setMainWindowShownHook([&](MainWindow *w) {
        shown = true;
        QTimer::singleShot(0, w, &QWidget::close);
    });
    // The guard undoes every override, including the publisher key that signAsPublisher set.
    const auto restore = qScopeGuard([&] {
        setMainWindowShownHook({});
        setMessageBoxAnswerer({});
        setExeFileNameOverride({});
        online::setPublisherPublicKey(std::nullopt);
        platform::setInstalledModeOverride(std::nullopt);
        platform::setProgramFolderOverride({});
        qputenv("HOME", oldHome);
        store::dbCloseAll();
    });
    auto write = [](const QString &path, const QByteArray &data) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    };
    QVERIFY(write(bin + "/veldra", "running build"));
    QFile exe(bin + "/veldra");
    QVERIFY(exe.open(QIODevice::ReadWrite));
    // The running build is dated a day back, so the release written later is newer.
    QVERIFY(exe.setFileTime(QDateTime::currentDateTime().addDays(-1),
                            QFileDevice::FileModificationTime));
    exe.close();
    QVERIFY(
        write(bin + "/update", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/update_args.txt\"\n"));
    QVERIFY(QFile::setPermissions(bin + "/update",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString releaseFolder = kind == "own" ? bin + "/UPDFTP" : other;
    QDir().mkpath(releaseFolder);
    QVERIFY(write(releaseFolder + "/veldra", "signed newer build"));
    QVERIFY(signAsPublisher(releaseFolder + "/veldra"));
    // For link, UPDFTP is a symbolic link to the other folder holding the release; for file, it is
    // a regular file.
    if (kind == "link")
        QVERIFY(QFile::link(other, bin + "/UPDFTP"));
    else if (kind == "file")
        QVERIFY(write(bin + "/UPDFTP", "a file"));
    // Hidden files are listed too, so the later comparison shows that nothing in the other folder
    // changed.
    const QStringList otherBefore = QDir(other).entryList(QDir::Files | QDir::Hidden);

    QCOMPARE(MAIN(), 0);
    // The window is shown exactly when no handover took place.
    QCOMPARE(shown, !handedOver);
    if (handedOver) {
        // The remaining checks concern only the refused cases.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bin + "/update_args.txt"), 5000);
        return;
    }
    // Gives an updater, had one been started, time to write its file before its absence is
    // checked.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(bin + "/update_args.txt"));
    QCOMPARE(QDir(other).entryList(QDir::Files | QDir::Hidden), otherBefore);
    // UPDFTP stays as it was: a link only in the link case.
    QCOMPARE(QFileInfo(bin + "/UPDFTP").isSymLink(), kind == "link");
    QCOMPARE(messages, QStringList());
}

int main(int argc, char **argv) {
    // The offscreen platform is used unless one is already set, so the windows need no display.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The init procedure runs once before all slots, and QT_END runs after them.
    QT_START(argc, argv);
    TestStartup t;
    const int rc = QTest::qExec(&t, argc, argv);
    QT_END();
    return rc;
}

#include "tst_startup.moc"
