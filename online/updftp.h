#pragma once
// Version check against the update server, the "Verzija i update" dialog, and the
// download with its CRC-32 and publisher checks.

#include <string>

class QThread;
class QWidget;
class QFont;
class QListWidget;
class QPushButton;

namespace veldra {

class FtpClient;

// Names and paths of one check, worked out from the running executable.
struct UpdateNames {
    std::string url;         // shown in messages only
    std::string folder;      // server folder, relative to the log-in folder
    std::string file;        // executable's file name, lower case
    std::string localExe;    // target of the download in the update folder
    std::string listName;    // <file without suffix>.sfv
    std::string localList;   // local copy of the list in the update folder
};

UpdateNames ODREDI_CURL(const std::string &cFolder = {});

// Time-out 2,000 ms, host, port, user and password from the update server settings.
void POSTAVI_PARAMETRE(FtpClient &oClient);

// Version check; with a list the steps are shown in it. True when the server's version is
// newer; cNewVersion then holds that version (ver.txt's first word, never more of it).
bool IMA_NOVA_VERZIJA(FtpClient &oClient, const std::string &cVersion, const UpdateNames &names,
                      QListWidget *oList, std::string *cNewVersion = nullptr);

// 1: list entry equals the file's CRC-32, -1: differs, 0: list not fetched or no entry.
int URADI_CRC32(FtpClient &oClient, const UpdateNames &names, QListWidget *oList);

// The running count of a download: "Primljeno N KB", with " od M KB" when the size is known.
std::string receivedLine(long long received, long long total);

// CRC-32 of a whole file as 8 upper-case hexadecimal digits (unreadable file: empty content).
std::string crc32Text(const std::string &path);

// The dialog's check: version check, download and verification. A build without the
// publisher's key only says in the list that it cannot update itself.
void CHK_UPDFTP(QListWidget *oList, const std::string &cVersion, QPushButton *oCheck,
                QPushButton *oOk, QPushButton *oCancel, const std::string &cFolder = {});

// Start-up notice of a newer version; silent on every failure and in a build without the
// publisher's key. Always false.
bool INFO_UPDFTP(const std::string &cVersion, const std::string &cFolder = {});

// The start-up notice without holding up the window: the settings are read here, the secret
// store and the server are asked on a worker thread (within the same limits as
// INFO_UPDFTP), and the notice is shown on the GUI thread when the answer arrives. Nothing
// is started, and the secret store is not asked, when no server is configured or the build
// carries no publisher key. Answers the worker (nullptr when none was started); it ends
// within its time limits.
QThread *startUpdateNotice(const std::string &cVersion, const std::string &cFolder = {});
// Asks the start-up notice to give up: it leaves its transfer at the next step and shows
// nothing. Nobody needs to wait for it: it holds nothing of the program's.
void cancelUpdateNotice();

// The modal dialog "Verzija i update" (button "Verzija i UPDATE" of the main window).
void UPDFTP(QWidget *oParent, const QFont *oDialogFont, const std::string &cVersion,
            bool lAutoCheck = false, const std::string &cFolder = {});

}   // namespace veldra
