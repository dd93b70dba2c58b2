#include "online/uputstvo.h"

#include "base/letters.h"
#include "base/msgbox.h"
#include "online/ftpclient.h"
#include "online/updftp.h"
#include "online/updsettings.h"
#include "ui/libqt.h"

#include <QApplication>
#include <QFileInfo>

#include <chrono>

namespace veldra {

namespace {
// The manual is a PDF of some megabytes; nothing larger is taken.
constexpr long long kManualMaxBytes = 256LL * 1024 * 1024;
// Log-in, size check, download and close, all in all.
constexpr std::chrono::minutes kManualLimit{10};
}   // namespace

bool RAZLICITA_VELICINA(FtpClient &oClient, const std::string &cFile, const std::string &cLocal,
                        const std::string &cProduct) {
    QFileInfo fi(QString::fromUtf8(cLocal.c_str()));
    if (!fi.isFile() || fi.fileName().startsWith('.'))
        return true;
    const long long localSize = fi.size();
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
    FtpClient client;
    POSTAVI_PARAMETRE(client);
    client.setDeadline(FtpClient::Clock::now() + kManualLimit);

    bool fetched = false;
    QApplication::processEvents();
    if (!client.login()) {
        MSG("Nije mogu" + L_CL() + "e otvoriti URI " + url);
    } else {
        QApplication::processEvents();
        if (RAZLICITA_VELICINA(client, cFile, local, cProduct)) {
            if (client.download(cProduct, cFile, local, kManualMaxBytes))
                fetched = client.lastReply().find("per second") != std::string::npos;
            else
                MSG("Gre" + L_S() + "ka pri primanju fajla!");
            QApplication::processEvents();
        } else {
            fetched = true;
        }
        client.close();
    }
    if (fetched || QFileInfo(QString::fromUtf8(local.c_str())).isFile())
        SHELLEXECUTE(Value(), Value(), Value(local), Value(), Value(), Value(1));
    else
        MSG("Gre" + L_S() + "ka - fajl sa uputstvom ne mo" + L_Z() + "e da se skine sa interneta!");
}

}   // namespace veldra
