#pragma once
// The SSH road of the start-up hand-over: a folder argument "ssh>user[:password]@host[:port]/folder"
// fetches a newer executable with the console transfer program `winscp` beside the running
// executable, through the work files TMPSCRIPT.TXT, TMPSCP.BAT and TMPLOG.XML in the program
// folder (GETAPPPATH), into the folder SCP there.
#include "online/civiltime.h"

#include <optional>
#include <string>

namespace veldra {

class MyFRAME;

// The text after "ssh>", split. `scriptConnection` is the connection text without the
// password, as it goes into a script; the password reaches the transfer program only
// through its environment.
struct SshArgument {
    std::string connection;     // up to the first "/"
    std::string remoteFolder;   // from that "/" on
    std::string user;
    std::string password;
    bool hasPassword = false;
    std::string host;
    int port = 22;
    std::string scriptConnection;   // user@host[:port]
};
// Nothing when the text holds no "/", the connection text no "@", or a control character.
std::optional<SshArgument> splitSshArgument(const std::string &cText);

// True when a TCP connection to the host and port succeeds within 500 ms.
bool ISSERVERUP(const std::string &cHost, int nPort = 22);

// A UTC date (yyyy-mm-dd) and time (hh:mm:ss) as Belgrade civil time: date yyyymmdd and
// time hh:mm:ss, with the summer-time rules of Europe/Belgrade; nothing when unreadable.
std::optional<CivilStamp> GMT2CET(const std::string &cDate, const std::string &cTime);

// The listing and download scripts: CR LF line ends, fixed lines padded to 65 characters.
// cHostKey: the pinned host key ("<type> <bits> <SHA-256 base64>"), empty for none. The
// download script fetches one file and refuses it when the server holds more than nMaxBytes.
// False only when the file cannot be created (it is created readable by this user only).
bool LS_SKRIPT(const std::string &cScript, const std::string &cConnection,
               const std::string &cRemoteFolder, const std::string &cHostKey);
bool KOPI_SKRIPT(const std::string &cScript, const std::string &cConnection,
                 const std::string &cRemoteFolder, const std::string &cLocalFolder,
                 const std::string &cFileName, long long nMaxBytes, const std::string &cHostKey);

// Is the file named in the transfer log newer than the running executable?
bool TREBA_KOPI(const std::string &cLog, const std::string &cFileName, const std::string &cExePath);

// The whole road. True when a newer executable and its manifest were downloaded; cFolder then
// names the folder SCP in the program folder. The manifest is fetched first, no larger than
// the listing announced; the executable then no larger than the size the manifest signs. Both
// wait in a staging folder in SCP until both are whole, so a road cut short, by its deadline
// or by a kill, leaves SCP as it was; the next road clears what a killed one left there.
bool RADI_SSH(std::string &cFolder, const std::string &cExeFolder, const std::string &cExeName,
              const std::string &cExePath, MyFRAME *oProgress = nullptr);

// The host key that the SSH road expects: aplik.ini, section [Update], key SshHostKey.
std::string sshHostKeySetting();
// The bound on the whole road in milliseconds (a minute unless a test shortens it).
void setSshRoadLimitMs(int ms);
// Tests only: with ms > 0 the bound starts again, at ms, when the executable's download
// starts, so that a test on a busy machine cuts the download and not the steps before it.
void setSshDownloadLimitMs(int ms);

}   // namespace veldra
