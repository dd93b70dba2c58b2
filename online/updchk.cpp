#include "online/updchk.h"
#include "online/pathparts.h"
#include "online/sshmode.h"

#include "base/letters.h"
#include "base/msgbox.h"
#include "platform/apppath.h"
#include "ui/libqt.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <optional>

#ifndef VELDRA_PUBLISHER_KEY
#define VELDRA_PUBLISHER_KEY ""
#endif

namespace veldra {

using online::folderPart;
using online::lowerAscii;
using online::namePart;

namespace {

std::string g_exeOverride;
std::optional<std::string> g_keyOverride;

struct Stamp {
    std::string date;  // yyyymmdd
    std::string time;  // hh:mm:ss
};

// A file the folder search would not report (missing, a folder, hidden) has no stamp.
std::optional<Stamp> fileStamp(const std::string& path)
{
    QFileInfo fi(QString::fromUtf8(path.c_str()));
    if (!fi.exists() || !fi.isFile() || fi.fileName().startsWith('.')) return std::nullopt;
    QDateTime t = fi.lastModified().toLocalTime();
    return Stamp{t.toString("yyyyMMdd").toStdString(), t.toString("hh:mm:ss").toStdString()};
}

int secondsOf(const std::string& t)
{
    auto part = [&](size_t pos) {
        int v = 0;
        for (size_t i = pos; i < pos + 2 && i < t.size(); ++i)
            if (t[i] >= '0' && t[i] <= '9') v = v * 10 + (t[i] - '0');
        return v;
    };
    return part(0) * 3600 + part(3) * 60 + part(6);
}

std::string hexToBytes(const std::string& hex)
{
    std::string out;
    int hi = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ':') continue;
        else return {};
        if (hi < 0) hi = v;
        else {
            out.push_back(static_cast<char>(hi * 16 + v));
            hi = -1;
        }
    }
    return hi < 0 ? out : std::string();
}

EVP_PKEY* loadPublicKey(const std::string& key)
{
    if (key.find("-----BEGIN") != std::string::npos) {
        BIO* bio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
        EVP_PKEY* pk = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        if (pk && EVP_PKEY_get_id(pk) != EVP_PKEY_ED25519) {
            EVP_PKEY_free(pk);
            return nullptr;
        }
        return pk;
    }
    std::string raw = hexToBytes(key);
    if (raw.size() != 32) return nullptr;
    return EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

bool readAll(const std::string& path, QByteArray& out)
{
    QFile f(QString::fromUtf8(path.c_str()));
    if (!f.open(QIODevice::ReadOnly)) return false;
    out = f.readAll();
    return f.error() == QFileDevice::NoError;
}

void removeFile(const std::string& path) { QFile::remove(QString::fromUtf8(path.c_str())); }

} // namespace

std::string GETEXEFILENAME()
{
    return g_exeOverride.empty() ? platform::executablePath() : g_exeOverride;
}

void setExeFileNameOverride(const std::string& path) { g_exeOverride = path; }

bool TACNO_SAT(const std::string& cTime1, const std::string& cTime2)
{
    const std::string& a = cTime1 <= cTime2 ? cTime1 : cTime2;
    const std::string& b = cTime1 <= cTime2 ? cTime2 : cTime1;
    int diff = secondsOf(b) - secondsOf(a);
    if (diff < 0) return false;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", diff / 3600, diff / 60 % 60, diff % 60);
    return std::string(buf) == "01:00:00";
}

bool isNewerStamp(const std::string& candDate, const std::string& candTime,
                  const std::string& exeDate, const std::string& exeTime)
{
    if (exeDate < candDate) return true;
    // The same day and exactly one hour later is taken for a daylight-saving shift.
    return exeDate == candDate && exeTime < candTime && !TACNO_SAT(exeTime, candTime);
}

std::string updaterParameters(const std::string& candidate, const std::string& exe, const std::string& extra)
{
    std::string p = "\"" + candidate + "\" \"" + exe + "\"";
    if (!extra.empty()) p += " " + extra;
    return p;
}

std::string publisherPublicKey()
{
    return g_keyOverride ? *g_keyOverride : std::string(VELDRA_PUBLISHER_KEY);
}

void setPublisherPublicKey(const std::string& key) { g_keyOverride = key; }

bool verifyExecutableSignature(const std::string& exePath, const std::string& sigPath,
                               const std::string& publicKey)
{
    QByteArray exe, sig;
    if (!readAll(exePath, exe) || !readAll(sigPath, sig) || sig.size() != 64) return false;
    EVP_PKEY* pk = loadPublicKey(publicKey);
    if (!pk) return false;
    bool ok = false;
    if (EVP_MD_CTX* ctx = EVP_MD_CTX_new()) {
        ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pk) == 1 &&
             EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.constData()), sig.size(),
                              reinterpret_cast<const unsigned char*>(exe.constData()), exe.size()) == 1;
        EVP_MD_CTX_free(ctx);
    }
    EVP_PKEY_free(pk);
    return ok;
}

bool isFromPublisher(const std::string& exePath)
{
    return verifyExecutableSignature(exePath, exePath + ".sig", publisherPublicKey());
}

bool PROVERI_NOVU_VERZIJU(const std::string& cFolder, const std::string& cExtra, MyFRAME* oProgress)
{
    const std::string exe = GETEXEFILENAME();
    std::string folder = cFolder;
    if (folder.rfind("ssh>", 0) == 0 && !RADI_SSH(folder, folderPart(exe), namePart(exe), exe, oProgress))
        return false;
    std::string candidate = folder + "/" + namePart(exe);
    // The download is written in lower case; names differing only in case are two files here.
    if (!fileStamp(candidate)) candidate = folder + "/" + lowerAscii(namePart(exe));
    auto cand = fileStamp(candidate);
    if (!cand) return false;
    auto running = fileStamp(exe);
    if (!running) return false;
    if (!isNewerStamp(cand->date, cand->time, running->date, running->time)) return false;

    if (!isFromPublisher(candidate)) {
        removeFile(candidate);
        removeFile(candidate + ".sig");
        MSG("Nije ispravno preuzeta nova verzija!\nPonovite...");
        return false;
    }

    const std::string updater = folderPart(exe) + "/update";
    int rc = SHELLEXECUTE(Value(), Value(), Value(updater), Value(updaterParameters(candidate, exe, cExtra)),
                          Value(), Value(1));
    if (rc <= 32) {
        // Ending here would end every start while the candidate waits: go on with this version.
        MSG("Nije mogu" + L_CL() + "e pokrenuti program za zamenu verzije:\n" + updater +
            "\nProgram nastavlja rad sa postoje" + L_CL() + "om verzijom.");
        return false;
    }
    return true;
}

} // namespace veldra
