#include "online/uputstvo.h"

#include "base/letters.h"
#include "base/msgbox.h"
#include "online/ftpclient.h"
#include "online/updftp.h"
#include "online/updsettings.h"
#include "platform/privatefile.h"
#include "ui/frame.h"
#include "ui/libqt.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>

namespace veldra {

namespace {
// The manual is a PDF of some megabytes; nothing larger is taken.
constexpr long long kManualMaxBytes = 256LL * 1024 * 1024;
// Log-in, size check, download and close, all in all. A transfer that stops moving ends
// sooner, at the client's own time-out.
constexpr std::chrono::minutes kManualLimit{10};

// The box the fetch shows from the log-in to the close: where it stands, and "Prekid",
// which ends the fetch at once.
class ManualBox {
public:
    explicit ManualBox(const std::string &text) { m_frame.New(Value(text), true); }
    // Keeps the window answering while the server is waited for; false after "Prekid".
    bool pulse() {
        QCoreApplication::processEvents();
        return !m_frame.lPREKID;
    }
    bool count(long long received, long long total) {
        if (m_pace.due())
            m_frame.Disp(receivedLine(received, total));
        return !m_frame.lPREKID;
    }
    bool stopped() const { return m_frame.lPREKID; }
    void end() { m_frame.End(); }

private:
    MyFRAME m_frame;
    RedrawPace m_pace;
};

}   // namespace

bool RAZLICITA_VELICINA(FtpClient &oClient, const std::string &cFile, const std::string &cLocal,
                        const std::string &cProduct) {
    // A link at the name is no copy of ours: the download takes its place.
    const platform::PathInfo local = platform::pathInfo(cLocal);
    if (!local.regular || QFileInfo(QString::fromUtf8(cLocal.c_str())).fileName().startsWith('.'))
        return true;
    const long long localSize = local.size;
    oClient.pwd();
    const std::string home = oClient.lastReply();
    long long serverSize = 0;
    if (oClient.cwd(cProduct))
        for (long long s : oClient.list(cFile))
            serverSize += s;
    // back to the log-in folder, where the following download starts from
    oClient.cwd(home);
    return localSize != serverSize;
}

void UPUTSTVO(const std::string &cDir, const std::string &cFile, const std::string &cProduct) {
    const std::string local = cDir + "/" + cFile;
    const std::string url = "ftp://" + updateServerSettings(false).user + "/public_html/update/" +
                            cProduct + "/" + cFile;
    // The manual is written, replaced and opened only in a real folder of this user.
    if (!platform::isOwnFolder(cDir)) {
        MSG("Gre" + L_S() + "ka pri primanju fajla!\nFascikla " + cDir + " nije ispravna.");
        return;
    }
    // what a download killed midway left beside the manual
    platform::AtomicFile::removeLeftovers(cDir, cFile);
    FtpClient client;
    POSTAVI_PARAMETRE(client);
    client.setDeadline(FtpClient::Clock::now() + kManualLimit);

    ManualBox box("Konektujem se na server " + client.host());
    client.setPulse([&box] { return box.pulse(); });
    bool failed = false, stopped = false;
    const bool connected = client.login();
    if (connected) {
        const bool differs = RAZLICITA_VELICINA(client, cFile, local, cProduct);
        if (differs && !box.stopped()) {
            // the count is the manual's own, not the log-in's or the listing's
            client.setProgress(
                [&box](long long received, long long total) { return box.count(received, total); });
            if (!client.download(cProduct, cFile, local, kManualMaxBytes))
                failed = true;
            client.setProgress({});
        }
        stopped = box.stopped();
        client.close();
    } else {
        stopped = box.stopped();
    }
    box.end();
    // "Prekid": the user wants nothing more of this click, neither a message nor a document
    if (stopped)
        return;
    if (!connected)
        MSG("Nije mogu" + L_CL() + "e otvoriti URI " + url);
    else if (failed)
        MSG("Gre" + L_S() + "ka pri primanju fajla!");
    // A fetched manual, an unchanged one and one an incomplete fetch left are all opened as
    // the local copy; never what a link planted at the name points to.
    if (platform::pathInfo(local).regular)
        SHELLEXECUTE(Value(), Value(), Value(local), Value(), Value(), Value(1));
    else
        MSG("Gre" + L_S() + "ka - fajl sa uputstvom ne mo" + L_Z() + "e da se skine sa interneta!");
}

}   // namespace veldra
