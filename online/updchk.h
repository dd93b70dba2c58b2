#pragma once
// Hand-over of a downloaded newer executable to the `update` program at start-up,
// and the publisher check every downloaded executable must pass.

#include <optional>
#include <string>
#include <vector>

namespace veldra {

// Full path of the running executable.
std::string GETEXEFILENAME();
// Tests name a stand-in executable here; an empty text restores the real one.
void setExeFileNameOverride(const std::string &path);

// True when two times "hh:mm:ss" lie exactly one hour apart, in either order.
bool TACNO_SAT(const std::string &cTime1, const std::string &cTime2);

// The updater's arguments after its own path: the candidate, the executable and, when the
// extra text holds one, its first word (blanks outside double quotes end a word, the quotes
// group and are dropped, as the updater's side has always read that text). Each path is one
// argument as it stands, whatever it holds. Nothing when the updater would refuse them.
std::optional<std::vector<std::string>> updaterArguments(const std::string &candidate,
                                                         const std::string &exe,
                                                         const std::string &extra = {});

// The update folder at start-up: made when missing and set as the update folder
// (G_CUPDFOLDER). True when it is this user's own private folder, not a link; otherwise
// nothing may be handed over from it, and the update dialog refuses it as well.
bool prepareUpdateFolder(const std::string &folder);

class MyFRAME;

// Start-up hand-over. True when the updater has been started: the caller must end at once.
// The candidate must be modified later than the running executable (instants, not clock
// texts) and be a plain file with a valid signed manifest for a version newer than this one.
// A build without the publisher's key never hands over. When the updater cannot be started, or when the same candidate was handed over
// before and is still waiting (the update did not take), the user is told and false is
// returned, so the program starts normally. A folder "ssh>..." first fetches a newer
// executable and its manifest over SSH (online/sshmode.h), showing its steps in oProgress.
bool PROVERI_NOVU_VERZIJU(const std::string &cFolder, const std::string &cExtra = {},
                          MyFRAME *oProgress = nullptr);

// Publisher check of a downloaded executable: "<path>.manifest" signed by the publisher, for
// this file name and a version newer than the running program's, and the file's bytes.
bool isFromPublisher(const std::string &exePath);

}   // namespace veldra
