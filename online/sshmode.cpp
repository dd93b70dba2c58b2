#include "online/sshmode.h"
#include "core/version.h"
#include "online/manifest.h"
#include "online/pathparts.h"
#include "online/updchk.h"
#include "platform/privatefile.h"

#include "base/files.h"
#include "base/ini.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "platform/netprobe.h"
#include "platform/process.h"
#include "ui/frame.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace veldra {

using online::lowerAscii;

namespace {

// The whole road, both transfers included, ends within this time even when the server
// stalls: the start-up must go on.
int g_roadLimitMs = 60000;
// Tests only: the bound counted again from the start of the executable's download.
int g_downloadLimitMs = 0;

constexpr const char *kPasswordVariable = "VELDRA_SSH_PASSWORD";
constexpr int kProbeMs = 500;
constexpr int kConnectTimeoutSeconds = 1000;

bool hasControlCharacter(const std::string &s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// host[:port] or [v6 address][:port]; a bare v6 address has more than one colon.
bool splitHostPort(const std::string &text, std::string &host, int &port) {
    port = 22;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            portText = rest.substr(1);
            if (portText.empty())
                return false;
        }
    } else if (const std::size_t colon = text.find(':');
               colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (portText.empty())
            return false;
    } else {
        host = text;
    }
    if (!portText.empty()) {
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return false;
        port = std::stoi(portText);
        if (port < 1 || port > 65535)
            return false;
    }
    return !host.empty();
}

// A script value as one word: unchanged when it holds no blank or quote, else in quotes
// with its quotes doubled.
std::string scriptWord(const std::string &value) {
    if (!value.empty() && value.find_first_of(" \t\"") == std::string::npos)
        return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// A word for sh: unchanged when it holds only characters sh takes literally, else in single
// quotes.
std::string shellWord(const std::string &value) {
    if (!value.empty() &&
        value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                "_-./=+,:@%") == std::string::npos)
        return value;
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string fixedLine(const std::string &text) {
    return text.size() >= 65 ? text : text + std::string(65 - text.size(), ' ');
}

std::string openCommand(const std::string &connection, const std::string &hostKey) {
    std::string line =
        "open " + scriptWord(connection) + " -timeout=" + std::to_string(kConnectTimeoutSeconds);
    if (!hostKey.empty())
        line += " -hostkey=" + scriptWord(hostKey);
    return line;
}

// A work file readable by this user only, made under a fresh name and renamed into place,
// so nothing is ever written through a link planted at its name.
bool writePrivateFile(const std::string &path, const std::string &text) {
    platform::AtomicFile f;
    return f.create(online::folderPart(path), online::namePart(path)) &&
           f.write(text.data(), text.size()) && f.commit();
}

bool writeScript(const std::string &path, const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &l : lines)
        text += l + "\r\n";
    return writePrivateFile(path, text);
}

std::string trimmed(const std::string &s) {
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string upperAscii(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

int msLeft(std::chrono::steady_clock::time_point deadline) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now())
                                .count());
}

// The batch file is private and holds one line of quoted words; it runs under the road's
// deadline, its whole process group killed past it. The shell hands its place to the
// transfer program, which so ends with us when we are killed; the program is also told the
// time left and stops itself then.
bool runBatch(const std::string &batFile, std::vector<std::string> words,
              const std::vector<std::string> &env, std::chrono::steady_clock::time_point deadline) {
    const int left = msLeft(deadline);
    if (left <= 0)
        return false;
    words.push_back("/timelimit=" + std::to_string(left));
    std::string line = "exec";
    for (const std::string &w : words)
        line += " " + shellWord(w);
    return writePrivateFile(batFile, line + "\n") &&
           platform::runWithDeadline({"/bin/sh", batFile}, env, msLeft(deadline)) == 0;
}

void show(MyFRAME *oProgress, const std::string &text) {
    if (oProgress)
        oProgress->Disp(text);
}

void removeFile(const std::string &path) { QFile::remove(QString::fromUtf8(path.c_str())); }

// The folder in SCP where a download waits until it is whole.
constexpr const char *kStaging = ".incoming";

void removeStaging(const std::string &staging) {
    // only inside SCP itself, never inside a folder a link in its place points to
    if (!platform::isOwnFolder(online::folderPart(staging)))
        return;
    const QString path = QString::fromUtf8(staging.c_str());
    if (QFileInfo(path).isSymLink() || QFileInfo(path).isFile())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

// What a road that was killed may have left: the staging folder, and the transfer program's
// part files, which earlier versions wrote into SCP itself.
void removeRoadLeftovers(const std::string &scp, const std::string &name) {
    QDir dir(QString::fromUtf8(scp.c_str()));
    if (!platform::isOwnFolder(scp))
        return;
    const QString exe = QString::fromUtf8(name.c_str());
    for (const QString &part : dir.entryList({exe + ".part??????", exe + ".manifest.part??????"},
                                             QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(part);
    removeStaging(scp + "/" + kStaging);
}

}   // namespace

std::optional<SshArgument> splitSshArgument(const std::string &cText) {
    if (hasControlCharacter(cText))
        return std::nullopt;
    const std::size_t slash = cText.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    SshArgument a;
    a.connection = cText.substr(0, slash);
    a.remoteFolder = cText.substr(slash);
    const std::size_t at = a.connection.find('@');
    if (at == std::string::npos)
        return std::nullopt;
    const std::string userInfo = a.connection.substr(0, at);
    const std::string hostText = a.connection.substr(at + 1);
    const std::size_t colon = userInfo.find(':');
    a.user = userInfo.substr(0, colon);
    if (colon != std::string::npos) {
        a.hasPassword = true;
        a.password = userInfo.substr(colon + 1);
    }
    if (a.user.empty() || !splitHostPort(hostText, a.host, a.port))
        return std::nullopt;
    a.scriptConnection = a.user + "@" + hostText;
    return a;
}

bool ISSERVERUP(const std::string &cHost, int nPort) {
    return platform::canConnect(cHost, nPort, kProbeMs);
}

std::optional<CivilStamp> GMT2CET(const std::string &cDate, const std::string &cTime) {
    const auto instant = utcInstant(cDate, cTime);
    if (!instant)
        return std::nullopt;
    return belgradeStamp(*instant * 1000);
}

bool LS_SKRIPT(const std::string &cScript, const std::string &cConnection,
               const std::string &cRemoteFolder, const std::string &cHostKey) {
    return writeScript(cScript, {
                                    fixedLine("# Unattended session"),
                                    fixedLine("option batch on"),
                                    fixedLine("option confirm off"),
                                    fixedLine("# Connect to the update server"),
                                    openCommand(cConnection, cHostKey),
                                    fixedLine("# List the update folder"),
                                    "ls " + scriptWord(cRemoteFolder),
                                    fixedLine("# Disconnect"),
                                    fixedLine("close"),
                                    fixedLine("exit"),
                                });
}

bool KOPI_SKRIPT(const std::string &cScript, const std::string &cConnection,
                 const std::string &cRemoteFolder, const std::string &cLocalFolder,
                 const std::string &cFileName, long long nMaxBytes, const std::string &cHostKey) {
    return writeScript(
        cScript, {
                     fixedLine("# Unattended session"),
                     fixedLine("option batch on"),
                     fixedLine("option confirm off"),
                     fixedLine("# Connect to the update server"),
                     openCommand(cConnection, cHostKey),
                     fixedLine("# Download one file of the new version, no larger than announced"),
                     "cd " + scriptWord(cRemoteFolder),
                     fixedLine("option transfer binary"),
                     "get -preservetime -maxsize=" + std::to_string(nMaxBytes) + " " +
                         scriptWord(cFileName) + " " + scriptWord(cLocalFolder),
                     fixedLine("# Disconnect"),
                     fixedLine("close"),
                     fixedLine("exit"),
                 });
}

namespace {

// The log of a listing of the most entries the transfer program gives (10,000) whose names are
// as long as file systems allow (255 bytes, at most 6 bytes each when escaped) stays far below
// both bounds. A longer log or line is no listing of ours: nothing in it is read.
constexpr long long kLogMaxBytes = 32LL * 1024 * 1024;
constexpr std::size_t kLogLineMaxBytes = 4096;

// The transfer log's lines, the whole listing; none when the log is out of bounds. A log the
// transfer program did not write is reported as READ_MEMO reports a missing file.
std::vector<std::string> transferLogLines(const std::string &log) {
    const std::optional<std::string> text = platform::readSmallFile(log, kLogMaxBytes);
    if (!text) {
        if (!QFileInfo::exists(QString::fromUtf8(log.c_str())))
            READ_MEMO(log);
        return {};
    }
    std::vector<std::string> lines = GET_MEMO(*text);
    for (const std::string &line : lines)
        if (line.size() > kLogLineMaxBytes)
            return {};
    return lines;
}

// The log line that names the file: quoted as given, else in upper case, else in lower case.
std::size_t entryLine(const std::vector<std::string> &lines, const std::string &fileName) {
    const std::string name = trimmed(fileName);
    for (const std::string &variant : {name, upperAscii(name), lowerAscii(name)}) {
        const std::string quoted = "\"" + variant + "\"";
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(quoted) != std::string::npos)
                return i;
    }
    return lines.size();
}

// The size the listing announced for the file; nothing when it names none.
std::optional<long long> listedSize(const std::vector<std::string> &lines,
                                    const std::string &fileName) {
    const std::string tag = "<size value=\"";
    for (std::size_t at = entryLine(lines, fileName); at < lines.size(); ++at) {
        if (lines[at].find("</file>") != std::string::npos)
            break;
        const std::size_t p = lines[at].find(tag);
        if (p == std::string::npos)
            continue;
        const std::string digits = lines[at].substr(p + tag.size(), 19);
        const std::size_t n = digits.find_first_not_of("0123456789");
        if (n == 0 || n == std::string::npos || n > 15 || digits[n] != '"')
            return std::nullopt;
        return std::stoll(digits.substr(0, n));
    }
    return std::nullopt;
}

}   // namespace

namespace {

bool remoteIsNewer(const std::vector<std::string> &lines, const std::string &cFileName,
                   const std::string &cExePath) {
    std::size_t at = entryLine(lines, cFileName);
    for (; at < lines.size(); ++at)
        if (lines[at].find("modification value") != std::string::npos)
            break;
    if (at >= lines.size())
        return false;
    const std::string line = trimmed(lines[at]);
    const std::size_t quote = line.find('"');
    if (quote == std::string::npos || line.size() < quote + 20)
        return false;
    // The log writes the server's time in UTC: compared as an instant, as the hand-over does.
    const auto remote = utcInstant(line.substr(quote + 1, 10), line.substr(quote + 12, 8));
    const auto running = fileInstant(cExePath);
    return remote && running && isNewerInstant(*remote, *running);
}

}   // namespace

bool TREBA_KOPI(const std::string &cLog, const std::string &cFileName,
                const std::string &cExePath) {
    return remoteIsNewer(transferLogLines(cLog), cFileName, cExePath);
}

std::string sshHostKeySetting() {
    return GETPRIVATEPROFILESTRING("Update", Value(std::string("SshHostKey")), Value(std::string()),
                                   FN_INI("aplik.ini"));
}

void setSshRoadLimitMs(int ms) { g_roadLimitMs = ms; }
void setSshDownloadLimitMs(int ms) { g_downloadLimitMs = ms; }

bool RADI_SSH(std::string &cFolder, const std::string &cExeFolder, const std::string &cExeName,
              const std::string &cExePath, MyFRAME *oProgress) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_roadLimitMs);
    const std::string tool = cExeFolder + "/winscp";
    // The work files and SCP lie in the program folder: the executable's own folder, or the
    // user's data folder when the program is installed read-only.
    std::string work = GETAPPPATH();
    work = work.empty() ? cExeFolder : work.substr(0, work.size() - 1);
    const std::string script = work + "/TMPSCRIPT.TXT";
    const std::string batch = work + "/TMPSCP.BAT";
    const std::string log = work + "/TMPLOG.XML";
    if (!platform::isProgramFile(tool) || cFolder.rfind("ssh>", 0) != 0)
        return false;
    const std::optional<SshArgument> arg = splitSshArgument(cFolder.substr(4));
    if (!arg)
        return false;
    // The scripts hold one command a line and know no escape for a line break.
    if (hasControlCharacter(work) || hasControlCharacter(cExeName))
        return false;
    const std::string name = lowerAscii(cExeName);
    const std::string scp = work + "/SCP";
    const std::string staging = scp + "/" + kStaging;
    removeRoadLeftovers(scp, name);
    // Only a password in the argument may reach the transfer program, never one that happens
    // to stand in our own environment.
    const std::vector<std::string> env{arg->hasPassword
                                           ? std::string(kPasswordVariable) + "=" + arg->password
                                           : std::string(kPasswordVariable)};
    const std::string hostKey = sshHostKeySetting();

    show(oProgress, "Kontaktiram server...");
    if (!ISSERVERUP(arg->host, arg->port))
        return false;
    if (!LS_SKRIPT(script, arg->scriptConnection, arg->remoteFolder, hostKey))
        return false;
    // A log left by an earlier run must never be read as this run's.
    removeFile(log);
    if (!runBatch(batch, {tool, "/script=" + script, "/log=" + log}, env, deadline))
        return false;

    show(oProgress, "Proveravam novu verziju...");
    bool result = false;
    const std::vector<std::string> lines = transferLogLines(log);
    if (remoteIsNewer(lines, name, cExePath)) {
        const std::optional<long long> exeSize = listedSize(lines, name);
        const std::optional<long long> manifestSize = listedSize(lines, name + ".manifest");
        // Both files wait in the staging folder until both are whole: a road cut short
        // leaves SCP as it was.
        if (exeSize && *exeSize > 0 && manifestSize && *manifestSize > 0 &&
            platform::ensurePrivateFolder(scp) && platform::ensurePrivateFolder(staging)) {
            show(oProgress, "Prevla" + L_C() + "im novu verziju sa servera...");
            auto fetch = [&](const std::string &file, long long maxBytes) {
                return KOPI_SKRIPT(script, arg->scriptConnection, arg->remoteFolder, staging + "/",
                                   file, maxBytes, hostKey) &&
                       runBatch(batch, {tool, "/script=" + script}, env, deadline);
            };
            // The manifest first: the size it signs bounds the executable's download.
            const std::string manifest = name + ".manifest";
            if (fetch(manifest, std::min(*manifestSize, online::kManifestMaxBytes))) {
                const online::ReleaseVerdict verdict = online::checkManifest(
                    platform::readSmallFile(staging + "/" + manifest, online::kManifestMaxBytes)
                        .value_or(std::string()),
                    online::publisherPublicKey(), name, kVeldraVersion);
                if (verdict.result == online::ReleaseCheck::NotNewer) {
                    // an old release, nothing to fetch
                } else if (!verdict.ok() || verdict.manifest.size != *exeSize) {
                    MSG("Nije ispravno preuzeta nova verzija!\nPonovite...");
                } else {
                    if (g_downloadLimitMs > 0)
                        deadline = std::chrono::steady_clock::now() +
                                   std::chrono::milliseconds(g_downloadLimitMs);
                    if (fetch(name, verdict.manifest.size) &&
                        platform::renameFile(staging + "/" + name, scp + "/" + name) &&
                        platform::renameFile(staging + "/" + manifest, scp + "/" + manifest)) {
                        result = true;
                        cFolder = scp;
                    }
                }
            }
        }
        removeStaging(staging);
    }
    if (!ISTEST()) {
        removeFile(script);
        removeFile(batch);
        removeFile(log);
    }
    return result;
}

}   // namespace veldra
