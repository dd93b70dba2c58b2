/*
 * Parses and checks the publisher's signed release manifest and the executable it describes.
 * readSignedManifest checks the header and length, splits off the signature line, verifies it with
 * Ed25519 over the body, and only then reads the four fields. checkManifest adds the caller's
 * expectations on top. verifyDownloadedRelease reads "<exe>.manifest", runs checkManifest, and
 * only on Ok hashes the executable through checkFile and checkBytes. Sha256 wraps an OpenSSL
 * digest context. The key comes from the build macro unless setPublisherPublicKey has stored an
 * override in g_keyOverride, which every later check in the process then uses.
 */
#include "online/manifest.h"

#include "core/version.h"
#include "platform/privatefile.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <vector>

#ifndef VELDRA_PUBLISHER_KEY
#define VELDRA_PUBLISHER_KEY ""
#endif

namespace veldra::online {

// The release script reads this line from the executable: it publishes only a build whose
// version equals the one it announces and that carries the key it signs for.
extern "C" __attribute__((used)) const char veldraBuildInfo[] =
    "VELDRA-BUILD-INFO version=" VELDRA_VERSION " key=" VELDRA_PUBLISHER_KEY " END";

namespace {

// When set, replaces the build's key for every later check in the process; nullopt restores the
// build's key.
std::optional<std::string> g_keyOverride;

// Either case is accepted, and spaces, tabs, line breaks and colons between digits are skipped;
// any other character gives an empty result. Example: "0a:FF" gives the two bytes 0x0a and 0xff.
std::string hexToBytes(std::string_view hex) {
    std::string out;
    int hi = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ':')
            continue;
        else
            return {};
        // hi holds a pending high nibble, with -1 meaning none, so each second digit completes a
        // byte.
        if (hi < 0)
            hi = v;
        else {
            out.push_back(static_cast<char>(hi * 16 + v));
            hi = -1;
        }
    }
    // An odd count of digits leaves a nibble pending, so "abc" gives an empty result.
    return hi < 0 ? out : std::string();
}

// Text containing "-----BEGIN" is read as PEM and kept only if it is an Ed25519 key. Other text
// must decode as hex to exactly 32 bytes. The caller frees the returned key.
EVP_PKEY *loadPublicKey(const std::string &key) {
    if (key.find("-----BEGIN") != std::string::npos) {
        BIO *bio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
        EVP_PKEY *pk = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        if (pk && EVP_PKEY_get_id(pk) != EVP_PKEY_ED25519) {
            EVP_PKEY_free(pk);
            return nullptr;
        }
        return pk;
    }
    std::string raw = hexToBytes(key);
    if (raw.size() != 32)
        return nullptr;
    return EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
}

// The length must be exact and the digits lower case only, so an upper-case digest is refused.
bool isLowerHex(std::string_view s, size_t len) {
    if (s.size() != len)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Refuses empty names, names over 255 bytes, "." and "..", and any slash or control character, so
// the name cannot leave its folder.
bool isFileName(std::string_view s) {
    if (s.empty() || s.size() > 255 || s == "." || s == "..")
        return false;
    for (char c : s)
        if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < ' ')
            return false;
    return true;
}

constexpr std::string_view kHeader = "veldra-manifest 1\n";
constexpr std::string_view kSignatureKey = "signature=";

}   // namespace

std::string manifestBody(const ReleaseManifest &m) {
    return std::string(kHeader) + "version=" + m.version + "\nfile=" + m.file +
           "\nsize=" + std::to_string(m.size) + "\nsha256=" + m.sha256 + "\n";
}

std::optional<ReleaseManifest> readSignedManifest(std::string_view text,
                                                  const std::string &publicKey) {
    if (text.size() > static_cast<size_t>(kManifestMaxBytes) ||
        text.substr(0, kHeader.size()) != kHeader)
        return std::nullopt;
    // Only the first "\nsignature=" counts. The body keeps the newline before it, matching
    // manifestBody's trailing "\n".
    const size_t sigAt = text.find("\n" + std::string(kSignatureKey));
    if (sigAt == std::string_view::npos)
        return std::nullopt;
    const std::string_view body = text.substr(0, sigAt + 1);
    // Trailing CR and LF are trimmed. The rest must be exactly 128 characters, and the 64-byte
    // check below also refuses hex padded with separators that hexToBytes would skip.
    std::string_view sigHex = text.substr(sigAt + 1 + kSignatureKey.size());
    while (!sigHex.empty() && (sigHex.back() == '\n' || sigHex.back() == '\r'))
        sigHex.remove_suffix(1);
    if (sigHex.size() != 128)
        return std::nullopt;
    const std::string sig = hexToBytes(sigHex);
    if (sig.size() != 64 || !verifyEd25519(body, sig, publicKey))
        return std::nullopt;

    // Signed: now read the fields; exactly these four, each once, in this order.
    ReleaseManifest m;
    // Fields are read only after verification, each from the start of its own line, in the fixed
    // order.
    std::string_view rest = body.substr(kHeader.size());
    const char *keys[] = {"version=", "file=", "size=", "sha256="};
    for (const char *key : keys) {
        const size_t eol = rest.find('\n');
        if (eol == std::string_view::npos)
            return std::nullopt;
        std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol + 1);
        const std::string_view k(key);
        if (line.substr(0, k.size()) != k)
            return std::nullopt;
        line.remove_prefix(k.size());
        if (k == "version=")
            m.version = line;
        else if (k == "file=")
            m.file = line;
        else if (k == "sha256=")
            m.sha256 = line;
        else {
            // At most 12 digits, so n stays below 10^12 and cannot overflow long long.
            if (line.empty() || line.size() > 12)
                return std::nullopt;
            long long n = 0;
            for (char c : line) {
                if (c < '0' || c > '9')
                    return std::nullopt;
                n = n * 10 + (c - '0');
            }
            m.size = n;
        }
    }
    // Anything left after the sha256 line, such as an extra line before the signature, rejects the
    // manifest even though it is signed.
    if (!rest.empty() || !isVersionText(m.version) || !isFileName(m.file) ||
        !isLowerHex(m.sha256, 64) || m.size <= 0 || m.size > kExecutableMaxBytes)
        return std::nullopt;
    return m;
}

// Only the first running.size() characters of candidate are compared. For running "2022.06.08",
// "2023.01.15" is newer, while "2022.06.08.1" and "2022" are not.
bool isNewerVersion(const std::string &candidate, const std::string &running) {
    return candidate.substr(0, running.size()).compare(running) > 0;
}

// Excludes the space and controls (c <= ' '), DEL and every byte above '~'.
bool isVersionText(std::string_view s) {
    if (s.empty() || s.size() > 64)
        return false;
    for (char c : s)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

bool isProgramVersion(std::string_view s) {
    if (s.empty() || s.size() > 20 || s.front() < '0' || s.front() > '9')
        return false;
    for (char c : s)
        if (c != '.' && (c < '0' || c > '9'))
            return false;
    return true;
}

std::optional<std::string> announcedVersion(std::string_view verTxt) {
    // An editor's byte-order mark, an ASCII-mode upload's CR LF or a trailing line break
    // must not make a genuine release fail its signed-version check.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Strips leading blanks and byte-order marks in any mix and any number.
    for (;;) {
        if (!verTxt.empty() && blank(verTxt.front()))
            verTxt.remove_prefix(1);
        else if (verTxt.substr(0, kBom.size()) == kBom)
            verTxt.remove_prefix(kBom.size());
        else
            break;
    }
    // The word ends at the first blank and the rest of the text is ignored, so "
    // 2023.01.15\r\nnotes" gives "2023.01.15".
    size_t end = 0;
    while (end < verTxt.size() && !blank(verTxt[end]))
        ++end;
    const std::string_view word = verTxt.substr(0, end);
    if (!isProgramVersion(word))
        return std::nullopt;
    return std::string(word);
}

// The first failing check decides the result: file name, then announced version, then newer. An
// unreadable or unsigned manifest keeps the default BadManifest with an empty manifest.
ReleaseVerdict checkManifest(std::string_view manifestText, const std::string &publicKey,
                             const std::string &fileName, const std::string &runningVersion,
                             const std::string &announcedVersion) {
    ReleaseVerdict v;
    auto m = readSignedManifest(manifestText, publicKey);
    if (!m)
        return v;
    v.manifest = *m;
    if (m->file != fileName)
        v.result = ReleaseCheck::WrongFile;
    else if (!announcedVersion.empty() && m->version != announcedVersion)
        v.result = ReleaseCheck::NotAnnounced;
    else if (!isNewerVersion(m->version, runningVersion))
        v.result = ReleaseCheck::NotNewer;
    else
        v.result = ReleaseCheck::Ok;
    return v;
}

// The size is compared first, so the digest is computed only for bytes of the signed length.
ReleaseCheck checkBytes(const ReleaseManifest &m, std::string_view bytes) {
    if (static_cast<long long>(bytes.size()) != m.size)
        return ReleaseCheck::WrongSize;
    return sha256Hex(bytes) == m.sha256 ? ReleaseCheck::Ok : ReleaseCheck::WrongDigest;
}

ReleaseCheck checkFile(const ReleaseManifest &m, const std::string &path) {
    auto bytes = platform::readSmallFile(path, m.size + 1);
    if (!bytes)
        return ReleaseCheck::Unreadable;
    return checkBytes(m, *bytes);
}

ReleaseVerdict verifyDownloadedRelease(const std::string &exePath, const std::string &fileName,
                                       const std::string &runningVersion,
                                       const std::string &announcedVersion) {
    ReleaseVerdict v;
    // A missing or over-long manifest leaves the verdict at BadManifest.
    auto text = platform::readSmallFile(exePath + ".manifest", kManifestMaxBytes);
    if (!text)
        return v;
    v = checkManifest(*text, publisherPublicKey(), fileName, runningVersion, announcedVersion);
    // The executable is read only after its manifest passes, so a manifest failure keeps its own
    // result.
    if (v.ok())
        v.result = checkFile(v.manifest, exePath);
    return v;
}

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(m_ctx), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(m_ctx)); }

void Sha256::add(const void *data, size_t size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(m_ctx), data, size);
}

// Each digest byte becomes two lower-case digits, high nibble first. SHA-256's 32 bytes give the
// 64 characters that isLowerHex expects.
std::string Sha256::hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(m_ctx), md, &len);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 15]);
    }
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 h;
    h.add(bytes.data(), bytes.size());
    return h.hex();
}

bool verifyEd25519(std::string_view data, std::string_view signature,
                   const std::string &publicKey) {
    if (signature.size() != 64)
        return false;
    EVP_PKEY *pk = loadPublicKey(publicKey);
    if (!pk)
        return false;
    bool ok = false;
    // Ed25519 is verified in one shot with no separate digest. The key is loaded and freed on
    // every call.
    if (EVP_MD_CTX *ctx = EVP_MD_CTX_new()) {
        ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pk) == 1 &&
             EVP_DigestVerify(
                 ctx, reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                 reinterpret_cast<const unsigned char *>(data.data()), data.size()) == 1;
        EVP_MD_CTX_free(ctx);
    }
    EVP_PKEY_free(pk);
    return ok;
}

std::string publisherPublicKey() {
    // An override wins even when it holds an empty string.
    if (g_keyOverride)
        return *g_keyOverride;
    return VELDRA_PUBLISHER_KEY;
}

bool hasPublisherKey() { return !publisherPublicKey().empty(); }

void setPublisherPublicKey(const std::optional<std::string> &key) { g_keyOverride = key; }

}   // namespace veldra::online
