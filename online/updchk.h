#pragma once
// Hand-over of a downloaded newer executable to the `update` program at start-up,
// and the publisher check every downloaded executable must pass.

#include <string>

namespace veldra {

// Full path of the running executable.
std::string GETEXEFILENAME();
// Tests name a stand-in executable here; an empty text restores the real one.
void setExeFileNameOverride(const std::string& path);

// True when two times "hh:mm:ss" lie exactly one hour apart, in either order.
bool TACNO_SAT(const std::string& cTime1, const std::string& cTime2);

// Candidate stamp (date yyyymmdd, time hh:mm:ss)
// against the running executable's: is the candidate newer?
bool isNewerStamp(const std::string& candDate, const std::string& candTime,
                  const std::string& exeDate, const std::string& exeTime);

// The updater's parameter text: "<candidate>" "<exe>" [extra].
std::string updaterParameters(const std::string& candidate, const std::string& exe,
                              const std::string& extra = {});

class MyFRAME;

// Start-up hand-over. True when the updater has been started: the caller must end at once.
// When the updater cannot be started the user is told and false is returned, so the
// program starts normally. A folder "ssh>..." first fetches a newer executable over SSH
// (online/sshmode.h), showing its steps in oProgress when given.
bool PROVERI_NOVU_VERZIJU(const std::string& cFolder, const std::string& cExtra = {},
                          MyFRAME* oProgress = nullptr);

// Publisher check of a downloaded executable: a valid Ed25519 signature in "<path>.sig"
// made with the publisher's key that the program carries.
bool isFromPublisher(const std::string& exePath);
// Same check against an explicit public key (PEM or raw 32-byte key in hex).
bool verifyExecutableSignature(const std::string& exePath, const std::string& sigPath,
                               const std::string& publicKey);
// The publisher's public key built into the program (PEM or hex); tests may replace it.
std::string publisherPublicKey();
void setPublisherPublicKey(const std::string& key);

} // namespace veldra
