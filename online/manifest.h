#pragma once
// The publisher's signed release manifest and the checks every downloaded executable passes,
// whatever brought it here.
//
// A release is the executable plus "<file>.manifest", a small text signed with the
// publisher's Ed25519 key:
//
//     veldra-manifest 1
//     version=2023.01.15
//     file=veldra
//     size=1234567
//     sha256=<64 lower-case hex digits>
//     signature=<128 hex digits>
//
// The signature covers every byte before the "signature=" line. Because the version is
// signed, an older genuine build cannot be passed off as a newer one.

#include <optional>
#include <string>
#include <string_view>

namespace veldra::online {

struct ReleaseManifest {
    std::string version;
    std::string file;
    long long size = -1;
    std::string sha256;   // lower-case hex
};

// Largest manifest accepted, in bytes.
inline constexpr long long kManifestMaxBytes = 4096;
// Largest executable accepted, in bytes.
inline constexpr long long kExecutableMaxBytes = 512LL * 1024 * 1024;

// The signed body of a manifest (without the signature line).
std::string manifestBody(const ReleaseManifest &m);
// Parses a whole manifest and checks its signature with the public key (hex or PEM).
// nullopt when the text is malformed or the signature does not verify.
std::optional<ReleaseManifest> readSignedManifest(std::string_view text,
                                                  const std::string &publicKey);

// The version rule of the update road: the first as many characters of `candidate` as
// `running` has compare greater, byte by byte.
bool isNewerVersion(const std::string &candidate, const std::string &running);

// A version text as published: printable ASCII, no blanks, 1 to 64 characters.
bool isVersionText(std::string_view s);
// A version in the program's own form: digits and dots, beginning with a digit, at most
// 20 characters ("2022.06.08").
bool isProgramVersion(std::string_view s);
// The version a server's ver.txt announces: its first word, whatever blanks, line breaks
// and byte-order mark stand around it. Nothing when that word is not a version in the
// program's own form: no other text of the file is ever shown, since anyone on a
// clear-text path can write it.
std::optional<std::string> announcedVersion(std::string_view verTxt);

enum class ReleaseCheck {
    Ok,
    BadManifest,    // unreadable, malformed or not signed by the publisher
    WrongFile,      // signed for another file name
    NotAnnounced,   // the signed version is not the one the server announced
    NotNewer,       // the signed version is not newer than the running program
    WrongSize,      // the executable's size differs from the signed one
    WrongDigest,    // the executable's SHA-256 differs from the signed one
    Unreadable,     // the executable cannot be read
};

struct ReleaseVerdict {
    ReleaseCheck result = ReleaseCheck::BadManifest;
    ReleaseManifest manifest;
    bool ok() const { return result == ReleaseCheck::Ok; }
};

// Checks a manifest (its text) against what the caller expects: signed with `publicKey`, for
// `fileName`, newer than `runningVersion`, and, when `announcedVersion` is not empty, for
// exactly that version.
ReleaseVerdict checkManifest(std::string_view manifestText, const std::string &publicKey,
                             const std::string &fileName, const std::string &runningVersion,
                             const std::string &announcedVersion = {});

// Checks that the bytes are the executable the manifest describes.
ReleaseCheck checkBytes(const ReleaseManifest &m, std::string_view bytes);
// Same for a file, read whole (not through a link; at most the signed size plus one byte).
ReleaseCheck checkFile(const ReleaseManifest &m, const std::string &path);

// The transport-independent check of a downloaded pair: "<exePath>.manifest" beside the
// executable, read and checked as above, then the executable's bytes. Used after a download,
// at the hand-over and by the updater.
ReleaseVerdict verifyDownloadedRelease(const std::string &exePath, const std::string &fileName,
                                       const std::string &runningVersion,
                                       const std::string &announcedVersion = {});

// SHA-256 as lower-case hex.
std::string sha256Hex(std::string_view bytes);

// SHA-256 fed piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void add(const void *data, size_t size);
    std::string hex();   // ends the digest

private:
    void *m_ctx;
};

// Ed25519 signature check with a public key given as 64 hex digits or in PEM form.
bool verifyEd25519(std::string_view data, std::string_view signature, const std::string &publicKey);

// The publisher's public key the program carries; empty in a build made without one, which
// can never update itself (and is never published).
std::string publisherPublicKey();
// Test builds and tests in the same process set the key here; an empty optional restores
// the build's.
void setPublisherPublicKey(const std::optional<std::string> &key);
// Whether there is a key to check releases against: without one nothing is announced or
// downloaded.
bool hasPublisherKey();

}   // namespace veldra::online
