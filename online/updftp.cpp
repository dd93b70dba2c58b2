#include "online/updftp.h"

#include "base/codepage.h"
#include "base/files.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "online/ftpclient.h"
#include "online/manifest.h"
#include "online/pathparts.h"
#include "online/updchk.h"
#include "online/updsettings.h"
#include "platform/privatefile.h"
#include "ui/konfig.h"

#include <zlib.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

namespace veldra {

using online::folderPart;
using online::lowerAscii;
using online::namePart;

namespace {

constexpr int kTimeoutMs = 2000;
// Size limits of what the server sends besides the executable.
constexpr long long kVersionMaxBytes = 4096;
constexpr long long kListMaxBytes = 4096;
// Everything the start-up check does, log-in to close.
constexpr std::chrono::seconds kStartupCheckLimit{5};
// The dialog's version check, list and manifest; the executable's own download.
constexpr std::chrono::seconds kDialogCheckLimit{30};
constexpr std::chrono::minutes kDownloadLimit{15};

// A file of the update folder goes only from the folder itself, never through a link.
void removeFile(const std::string &path) {
    platform::removeOwnFile(folderPart(path), namePart(path));
}

void addLine(QListWidget *list, const std::string &text) {
    if (list)
        list->addItem(textToQt(text));
}

void processEvents(QListWidget *list) {
    if (list)
        QApplication::processEvents();
}

std::string connectionStatus(const FtpClient &c) {
    return c.lastReply().empty() ? "Status konekcije: <connected>"
                                 : "Status konekcije: " + c.lastReply();
}

std::string doneLine(const FtpClient &c) {
    return c.lastReply().empty() ? "Gotovo." : "Gotovo: " + c.lastReply();
}

std::string cannotOpen(const std::string &url) {
    return "Nije mogu" + L_CL() + "e otvoriti URI " + url;
}

// Set on the dialog's "Cancel" while a check talks to the server: "Cancel" (Escape, the
// window's close) then asks the check to stop instead of closing the dialog.
constexpr const char *kCancelBusy = "veldraDownloading";
constexpr const char *kCancelAsked = "veldraCancelAsked";

bool cancelAsked(const QPushButton *cancel) {
    return cancel && cancel->property(kCancelAsked).toBool();
}

void reportBadDownload() { MSG("Nije ispravno preuzeta nova verzija!\nPonovite..."); }

std::string noPublisherKey() {
    return "Ova verzija programa nema klju" + L_C() + " izdava" + L_C() + "a i ne mo" + L_Z() +
           "e sama da se a" + L_Z() + "urira.";
}

}   // namespace

UpdateNames ODREDI_CURL(const std::string &cFolder) {
    UpdateNames n;
    const std::string exe = GETEXEFILENAME();
    n.file = lowerAscii(namePart(exe));
    // This platform's executables carry no suffix: the server folder is the whole name.
    n.folder = cFolder.empty() ? n.file : cFolder;
    n.listName = n.file + ".sfv";
    std::string upd = G_CUPDFOLDER();
    std::string dir =
        upd.empty() ? folderPart(exe) + "/UPDFTP/" : (upd.back() == '/' ? upd : upd + "/");
    n.localExe = dir + n.file;
    n.localList = dir + n.listName;
    n.url = "ftp://" + updateServerSettings(false).user + "/public_html/update/" + n.folder + "/" +
            n.file;
    return n;
}

void POSTAVI_PARAMETRE(FtpClient &oClient) {
    UpdateServerSettings s = updateServerSettings();
    oClient.setTimeoutMs(kTimeoutMs);
    oClient.setHost(s.host, s.port);
    oClient.setUser(s.user);
    oClient.setPassword(s.password);
}

bool IMA_NOVA_VERZIJA(FtpClient &oClient, const std::string &cVersion, const UpdateNames &names,
                      QListWidget *oList, std::string *cNewVersion) {
    addLine(oList, "Konektujem se na server " + oClient.host());
    processEvents(oList);
    if (!oClient.login()) {
        addLine(oList, cannotOpen(names.url));
        if (!oClient.lastReply().empty())
            addLine(oList, oClient.lastReply());
        return false;
    }
    addLine(oList, connectionStatus(oClient));
    processEvents(oList);
    bool newer = false;
    // The version text is read in memory: nothing of it is left on disk.
    std::string content;
    bool received = false;
    if (oClient.download(names.folder, "ver.txt", content, kVersionMaxBytes, &received)) {
        addLine(oList, "Proveravam dostupnost nove verzije...");
        addLine(oList, "Odgovor servera: " + oClient.lastReply());
        const std::optional<std::string> version =
            received ? online::announcedVersion(content) : std::nullopt;
        if (version) {
            // Plain byte comparison of the first characters: "2022.06" is not newer than
            // "2022.06.08", "2022.06.08beta" is not newer either.
            if (online::isNewerVersion(*version, cVersion)) {
                addLine(oList, "Dostupna je nova verzija!");
                if (cNewVersion)
                    *cNewVersion = *version;
                newer = true;
            } else {
                addLine(oList, "Nova verzija nije dostupna.");
            }
        } else {
            addLine(oList, "Ne postoji podatak o verziji na serveru.");
        }
    } else {
        addLine(oList, "Ne postoji podatak o verziji na serveru.");
    }
    processEvents(oList);
    oClient.close();
    addLine(oList, doneLine(oClient));
    return newer;
}

std::string receivedLine(long long received, long long total) {
    return "Primljeno " + std::to_string(received / 1024) + " KB" +
           (total > 0 ? " od " + std::to_string(total / 1024) + " KB" : std::string());
}

std::string crc32Text(const std::string &path) {
    uLong crc = crc32(0L, Z_NULL, 0);
    platform::PlainFileReader f;
    if (f.open(path)) {
        char buf[65536];
        long long n;
        while ((n = f.read(buf, sizeof buf)) > 0)
            crc = crc32(crc, reinterpret_cast<const Bytef *>(buf), static_cast<uInt>(n));
        if (n < 0)
            crc = crc32(0L, Z_NULL, 0);   // an unreadable file counts as empty
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
    return text;
}

int URADI_CRC32(FtpClient &oClient, const UpdateNames &names, QListWidget *oList) {
    if (!oClient.login())
        return 0;
    int result = 0;
    removeFile(names.localList);   // an older list must not vouch for this download
    std::optional<std::string> list;
    if (oClient.download(names.folder, names.listName, names.localList, kListMaxBytes))
        list = platform::readSmallFile(names.localList, kListMaxBytes);
    if (list) {
        const std::vector<std::string> lines = GET_MEMO(*list);
        for (const std::string &line : lines) {
            if (line.compare(0, names.file.size(), names.file) != 0 ||
                line.size() < names.file.size())
                continue;
            const std::string expected = line.size() > names.file.size()
                                             ? line.substr(names.file.size() + 1)
                                             : std::string();
            if (expected == crc32Text(names.localExe)) {
                addLine(oList, "Provera CRC32: Ok.");
                result = 1;
            } else {
                addLine(oList, "Provera CRC32: Gre" + L_S() + "ka!");
                result = -1;
            }
            break;
        }
    }
    oClient.close();
    return result;
}

namespace {

// The publisher's signed manifest travels as "<file>.manifest" beside the executable. It is
// fetched first: it must name this file and the announced version, newer than ours, and
// its signed size caps the executable's download.
std::optional<online::ReleaseManifest> fetchManifest(FtpClient &oClient, const UpdateNames &names,
                                                     const std::string &cVersion,
                                                     const std::string &announced,
                                                     std::string &text) {
    if (!oClient.download(names.folder, names.file + ".manifest", text, online::kManifestMaxBytes))
        return std::nullopt;
    const online::ReleaseVerdict v =
        online::checkManifest(text, online::publisherPublicKey(), names.file, cVersion, announced);
    if (!v.ok())
        return std::nullopt;
    return v.manifest;
}

// The downloaded bytes are the signed ones: the manifest is kept beside them for the
// hand-over and the updater, which check them again.
bool keepVerifiedRelease(const UpdateNames &names, const online::ReleaseManifest &m,
                         const std::string &text, QListWidget *oList) {
    platform::AtomicFile f;
    const bool ok = online::checkFile(m, names.localExe) == online::ReleaseCheck::Ok &&
                    f.create(folderPart(names.localExe), namePart(names.localExe) + ".manifest") &&
                    f.write(text.data(), text.size()) && f.commit();
    addLine(oList, ok ? "Provera potpisa: Ok." : "Provera potpisa: Gre" + L_S() + "ka!");
    return ok;
}

// The running count of a download in the progress list; "Cancel" stops the download.
class DownloadProgress {
public:
    // expected: the signed size of the file when known (0: as the server announces it).
    DownloadProgress(QListWidget *list, QPushButton *cancel, long long expected)
        : m_list(list), m_cancel(cancel), m_total(expected) {
        if (m_cancel)
            m_cancel->setEnabled(true);
        m_clock.start();
    }
    ~DownloadProgress() { finish(); }

    bool update(long long now, long long total) {
        m_now = now;
        if (m_total <= 0)
            m_total = total;
        if (m_list && (m_clock.elapsed() >= 200 || !m_item)) {
            m_clock.restart();
            show();
            QApplication::processEvents();
        }
        return !cancelAsked(m_cancel);
    }

    // The line keeps the count of the end of the download, not of its last redraw: a
    // complete download shows all its bytes (`received`, when known, is what was stored).
    void finish(long long received = -1) {
        if (received >= 0)
            m_now = received;
        if (m_list && m_item)
            show();
        if (m_cancel)
            m_cancel->setEnabled(false);
        m_cancel = nullptr;
    }

private:
    void show() {
        const std::string text = receivedLine(m_now, m_total);
        if (!m_item) {
            m_list->addItem(textToQt(text));
            m_item = m_list->item(m_list->count() - 1);
        } else {
            m_item->setText(textToQt(text));
        }
    }

    QListWidget *m_list;
    QPushButton *m_cancel;
    QListWidgetItem *m_item = nullptr;
    QElapsedTimer m_clock;
    long long m_now = 0;
    long long m_total = 0;
};

// During a download "Cancel", Escape and the window's close stop the download; otherwise
// they close the dialog.
class UpdateDialog : public QDialog {
public:
    QPushButton *cancel = nullptr;
    void reject() override {
        if (cancel && cancel->property(kCancelBusy).toBool())
            cancel->setProperty(kCancelAsked, true);
        else
            QDialog::reject();
    }
};

void setButtons(bool enabled, QPushButton *a, QPushButton *b, QPushButton *c) {
    for (QPushButton *p : {a, b, c})
        if (p)
            p->setEnabled(enabled);
}

}   // namespace

void CHK_UPDFTP(QListWidget *oList, const std::string &cVersion, QPushButton *oCheck,
                QPushButton *oOk, QPushButton *oCancel, const std::string &cFolder) {
    const UpdateNames names = ODREDI_CURL(cFolder);
    if (oList) {
        oList->show();
        oList->clear();
    }
    // Nothing could ever pass the publisher check: the server is not even asked.
    if (!online::hasPublisherKey()) {
        addLine(oList, noPublisherKey());
        return;
    }
    setButtons(false, oCheck, oOk, oCancel);
    if (oCancel) {
        oCancel->setProperty(kCancelBusy, true);
        oCancel->setProperty(kCancelAsked, false);
    }
    FtpClient client;
    POSTAVI_PARAMETRE(client);
    client.setDeadline(FtpClient::Clock::now() + kDialogCheckLimit);
    // The window answers while the server is waited for, the name lookup included.
    client.setPulse([oList, oCancel] {
        processEvents(oList);
        return !cancelAsked(oCancel);
    });

    bool received = false, badManifest = false;
    std::string announced, manifestText;
    std::optional<online::ReleaseManifest> manifest;
    const std::string updateFolder = folderPart(names.localExe);
    if (!IMA_NOVA_VERZIJA(client, cVersion, names, oList, &announced)) {
        // nothing to fetch
    } else if (!platform::ensurePrivateFolder(updateFolder)) {
        // Nothing in it is removed or written: it may be a link to any folder, even ours.
        addLine(oList, "Gre" + L_S() + "ka pri primanju nove verzije!");
        addLine(oList, "Fascikla " + updateFolder + " nije ispravna.");
    } else {
        addLine(oList, "Konektujem se na server " + client.host());
        processEvents(oList);
        if (!client.login()) {
            addLine(oList, cannotOpen(names.url));
            if (!client.lastReply().empty())
                addLine(oList, client.lastReply());
        } else {
            addLine(oList, connectionStatus(client));
            processEvents(oList);
            // a refused transfer leaves the target untouched: an earlier file must not stand in
            removeFile(names.localExe);
            removeFile(names.localExe + ".manifest");
            manifest = fetchManifest(client, names, cVersion, announced, manifestText);
            client.setDeadline(FtpClient::Clock::now() + kDownloadLimit);
            DownloadProgress progress(oList, oCancel, manifest ? manifest->size : 0);
            client.setProgress(
                [&](long long now, long long total) { return progress.update(now, total); });
            platform::AtomicFile::removeLeftovers(updateFolder, names.file);
            if (!manifest) {
                addLine(oList, "Provera potpisa: Gre" + L_S() + "ka!");
                badManifest = true;
            } else if (client.download(names.folder, names.file, names.localExe, manifest->size,
                                       0700)) {
                addLine(oList, "Primljena nova verzija");
                addLine(oList, "Odgovor servera: " + client.lastReply());
                received = true;
            } else {
                addLine(oList, "Gre" + L_S() + "ka pri primanju nove verzije!");
                addLine(oList, client.errorText());
            }
            client.setProgress({});
            progress.finish(received ? platform::pathInfo(names.localExe).size : -1);
            processEvents(oList);
            client.setDeadline(FtpClient::Clock::now() + kDialogCheckLimit);
            client.close();
            addLine(oList, doneLine(client));
        }
    }
    setButtons(true, oCheck, oOk, oCancel);
    // the verification that follows is short and not stopped: a late "Cancel" closes the dialog
    if (oCancel) {
        oCancel->setProperty(kCancelBusy, false);
        oCancel->setProperty(kCancelAsked, false);
    }
    if (badManifest)
        reportBadDownload();
    if (!received)
        return;

    if (URADI_CRC32(client, names, oList) == 1 &&
        keepVerifiedRelease(names, *manifest, manifestText, oList)) {
        MSGINFO("Nova verzija " + L_CL() + "e biti aktivirana pri slede" + L_CL() +
                "em startovanju programa.");
    } else {
        removeFile(names.localExe);
        removeFile(names.localExe + ".manifest");
        reportBadDownload();
    }
}

bool INFO_UPDFTP(const std::string &cVersion, const std::string &cFolder) {
    if (!online::hasPublisherKey())
        return false;
    const UpdateNames names = ODREDI_CURL(cFolder);
    FtpClient client;
    POSTAVI_PARAMETRE(client);
    client.setDeadline(FtpClient::Clock::now() + kStartupCheckLimit);
    std::string newVersion;
    if (IMA_NOVA_VERZIJA(client, cVersion, names, nullptr, &newVersion))
        MSGINFO("Dostupna je nova verzija programa!\nTrenutna verzija: " + cVersion +
                "\nNova verzija: " + newVersion);
    return false;
}

namespace {

std::mutex g_noticeMutex;
std::shared_ptr<std::atomic<bool>> g_noticeStop;

}   // namespace

QThread *startUpdateNotice(const std::string &cVersion, const std::string &cFolder) {
    const UpdateServerSettings settings = updateServerSettings(false);
    if (settings.host.empty() || settings.user.empty() || !online::hasPublisherKey())
        return nullptr;
    const UpdateNames names = ODREDI_CURL(cFolder);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> lock(g_noticeMutex);
        g_noticeStop = stop;
    }
    QThread *worker = QThread::create([=] {
        FtpClient client;
        client.setTimeoutMs(kTimeoutMs);
        client.setHost(settings.host, settings.port);
        client.setUser(settings.user);
        // the secret store may keep us waiting (a locked keyring): only this thread waits
        client.setPassword(
            secretStore().readSecret(updatePasswordKey(settings.host, settings.user)).value_or(""));
        client.setDeadline(FtpClient::Clock::now() + kStartupCheckLimit);
        client.setProgress([stop](long long, long long) { return !*stop; });
        client.setPulse([stop] { return !*stop; });
        std::string newVersion;
        if (*stop || !IMA_NOVA_VERZIJA(client, cVersion, names, nullptr, &newVersion) || *stop)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [cVersion, newVersion] {
                MSGINFO("Dostupna je nova verzija programa!\nTrenutna verzija: " + cVersion +
                        "\nNova verzija: " + newVersion);
            },
            Qt::QueuedConnection);
    });
    worker->setObjectName("veldra-update-notice");
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return worker;
}

void cancelUpdateNotice() {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    if (g_noticeStop)
        *g_noticeStop = true;
}

void UPDFTP(QWidget *oParent, const QFont *oDialogFont, const std::string &cVersion,
            bool lAutoCheck, const std::string &cFolder) {
    UpdateDialog dlg;
    dlg.setObjectName("dlgVerzija");
    dlg.setWindowTitle("Verzija i update");
    if (oParent)
        dlg.setWindowIcon(oParent->windowIcon());
    if (oDialogFont)
        dlg.setFont(*oDialogFont);
    dlg.resize(600, 400);
    dlg.setModal(true);

    auto *grid = new QGridLayout(&dlg);
    auto *label = new QLabel(textToQt("Trenutna verzija: " + cVersion), &dlg);
    label->setObjectName("lblVerzija");
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    auto *check = new QPushButton("Provera dostupnosti nove verzije (UPDATE)", &dlg);
    check->setObjectName("btnProvera");
    check->setAutoDefault(false);
    auto *list = new QListWidget(&dlg);
    list->setObjectName("lstProgres");
    if (oDialogFont)
        list->setFont(*oDialogFont);
    // Every line is read whole: a long one wraps to the list's width, a long word included.
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setResizeMode(QListView::Adjust);
    list->hide();
    auto *cancel = new QPushButton("Cancel", &dlg);
    cancel->setObjectName("btnCancel");
    cancel->setAutoDefault(false);
    auto *ok = new QPushButton("Ok", &dlg);
    ok->setObjectName("btnOk");
    ok->setDefault(true);
    grid->addWidget(label, 0, 0, 1, 2);
    grid->addWidget(check, 1, 0, 1, 2);
    grid->addWidget(list, 2, 0, 1, 2);
    grid->addWidget(cancel, 20, 0);
    grid->addWidget(ok, 20, 1);

    QObject::connect(check, &QPushButton::clicked, &dlg,
                     [=] { CHK_UPDFTP(list, cVersion, check, ok, cancel, cFolder); });
    dlg.cancel = cancel;
    QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);

    if (lAutoCheck) {
        dlg.show();
        QApplication::processEvents();
        CHK_UPDFTP(list, cVersion, check, ok, cancel, cFolder);
    }
    dlg.exec();
}

}   // namespace veldra
