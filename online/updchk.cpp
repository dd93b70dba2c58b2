#include "online/updchk.h"

#include "base/letters.h"
#include "base/msgbox.h"
#include "core/version.h"
#include "online/civiltime.h"
#include "online/manifest.h"
#include "online/pathparts.h"
#include "online/sshmode.h"
#include "platform/apppath.h"
#include "platform/privatefile.h"
#include "platform/process.h"
#include "ui/konfig.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstdio>
#include <optional>

namespace veldra {

using online::folderPart;
using online::lowerAscii;
using online::namePart;

namespace {

std::string g_exeOverride;

int secondsOf(const std::string &t) {
    auto part = [&](size_t pos) {
        int v = 0;
        for (size_t i = pos; i < pos + 2 && i < t.size(); ++i)
            if (t[i] >= '0' && t[i] <= '9')
                v = v * 10 + (t[i] - '0');
        return v;
    };
    return part(0) * 3600 + part(3) * 60 + part(6);
}

// A file of the update folder goes only from the folder itself, never through a link.
void removeFile(const std::string &path) {
    platform::removeOwnFile(folderPart(path), namePart(path));
}

}   // namespace

std::string GETEXEFILENAME() {
    return g_exeOverride.empty() ? platform::executablePath() : g_exeOverride;
}

void setExeFileNameOverride(const std::string &path) { g_exeOverride = path; }

bool TACNO_SAT(const std::string &cTime1, const std::string &cTime2) {
    const std::string &a = cTime1 <= cTime2 ? cTime1 : cTime2;
    const std::string &b = cTime1 <= cTime2 ? cTime2 : cTime1;
    int diff = secondsOf(b) - secondsOf(a);
    if (diff < 0)
        return false;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", diff / 3600, diff / 60 % 60, diff % 60);
    return std::string(buf) == "01:00:00";
}

namespace {

// The first word of a parameter text: blanks, tabs and line breaks outside double quotes end
// it; each quote switches quoting and is dropped; there is no escape character.
std::string firstWord(const std::string &text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t i = 0;
    while (i < text.size() && blank(text[i]))
        ++i;
    std::string word;
    bool quoted = false;
    for (; i < text.size() && (quoted || !blank(text[i])); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else
            word += text[i];
    }
    return word;
}

}   // namespace

std::optional<std::vector<std::string>>
updaterArguments(const std::string &candidate, const std::string &exe, const std::string &extra) {
    // The updater takes two paths that are not empty, and one more word at most.
    if (candidate.empty() || exe.empty())
        return std::nullopt;
    std::vector<std::string> args{candidate, exe};
    if (std::string word = firstWord(extra); !word.empty())
        args.push_back(std::move(word));
    return args;
}

bool isFromPublisher(const std::string &exePath) {
    return online::verifyDownloadedRelease(exePath, lowerAscii(namePart(exePath)), kVeldraVersion)
        .ok();
}

namespace {

// What identifies one candidate: its size, its modification time and its signed digest.
std::string candidateMark(const std::string &candidate) {
    QFileInfo fi(QString::fromUtf8(candidate.c_str()));
    auto manifest = platform::readSmallFile(candidate + ".manifest", online::kManifestMaxBytes);
    return std::to_string(fi.size()) + " " + std::to_string(fi.lastModified().toMSecsSinceEpoch()) +
           " " + online::sha256Hex(manifest.value_or(std::string()));
}

// The mark of the candidate last handed over lies beside it.
std::string handoverRecord(const std::string &candidate) { return candidate + ".predato"; }

bool writeRecord(const std::string &path, const std::string &text) {
    platform::AtomicFile f;
    return f.create(folderPart(path), namePart(path)) && f.write(text.data(), text.size()) &&
           f.commit();
}

}   // namespace

bool prepareUpdateFolder(const std::string &folder) {
    G_CUPDFOLDER(folder);
    return platform::ensurePrivateFolder(folder);
}

bool PROVERI_NOVU_VERZIJU(const std::string &cFolder, const std::string &cExtra,
                          MyFRAME *oProgress) {
    // Without the publisher's key no candidate could pass, and none is fetched.
    if (!online::hasPublisherKey())
        return false;
    const std::string exe = GETEXEFILENAME();
    std::string folder = cFolder;
    if (folder.rfind("ssh>", 0) == 0 &&
        !RADI_SSH(folder, folderPart(exe), namePart(exe), exe, oProgress))
        return false;
    // The update folder must be a real folder of ours; a link planted in its place is not used.
    if (!platform::ensurePrivateFolder(folder))
        return false;
    std::string candidate = folder + "/" + namePart(exe);
    // The download is written in lower case; names differing only in case are two files here.
    if (!fileInstant(candidate))
        candidate = folder + "/" + lowerAscii(namePart(exe));
    const auto cand = fileInstant(candidate);
    if (!cand)
        return false;
    const auto running = fileInstant(exe);
    if (!running || !isNewerInstant(*cand, *running))
        return false;

    // A link, an empty file or anything the publisher did not sign for this version is refused.
    const online::ReleaseVerdict verdict =
        platform::isPlainNonEmptyFile(candidate)
            ? online::verifyDownloadedRelease(candidate, lowerAscii(namePart(candidate)),
                                              kVeldraVersion)
            : online::ReleaseVerdict{};
    if (verdict.result == online::ReleaseCheck::NotNewer)
        return false;   // an old download, already installed
    if (!verdict.ok()) {
        removeFile(candidate);
        removeFile(candidate + ".manifest");
        MSG("Nije ispravno preuzeta nova verzija!\nPonovite...");
        return false;
    }

    // The same candidate handed over before and still waiting: the update did not take.
    // Handing over again would end every start.
    const std::string mark = candidateMark(candidate);
    const std::string record = handoverRecord(candidate);
    if (platform::readSmallFile(record, 4096).value_or(std::string()) == mark) {
        MSG("Nova verzija programa (" + verdict.manifest.version +
            ") nije instalirana.\nPreuzeta verzija se nalazi u:\n" + candidate +
            "\nProgram nastavlja rad sa postoje" + L_CL() + "om verzijom.");
        return false;
    }

    // The updater is started as a program, never opened as a document, and gets its
    // arguments as they are: no text that anyone splits again.
    const std::string updater = folderPart(exe) + "/update";
    const auto args = updaterArguments(candidate, exe, cExtra);
    std::vector<std::string> argv{updater};
    if (args)
        argv.insert(argv.end(), args->begin(), args->end());
    const bool startable = args && platform::isProgramFile(updater);
    if (!startable || !writeRecord(record, mark) || !platform::startDetached(argv)) {
        removeFile(record);
        MSG("Program za a" + L_Z() + "uriranje nije mogu" + L_CL() + "e pokrenuti:\n" + updater +
            "\nProgram nastavlja rad sa postoje" + L_CL() + "om verzijom.");
        return false;
    }
    return true;
}

}   // namespace veldra
