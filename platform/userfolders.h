#pragma once
// Where this user's tables, settings and work files live.
//
// A program folder the user can write (unpacked or built there) keeps everything in it, as
// on Windows. A program folder the user cannot write (installed by a package under /usr or
// /opt) sends the user's own files to the XDG folders of the user: tables and the error log
// to the data folder, INI files to the configuration folder, TMP and UPDFTP to the cache
// folder, each under "veldra/". Files an administrator places beside the executable
// (aplik.ini, _DEFAULT.ini, marker files) are still read from the program folder.
#include <optional>
#include <string>

namespace veldra::platform {

enum class UserPlace { Data, Config, Cache };

// True when the program folder cannot be written by this user (an installed program).
bool installedMode();
// Tests answer the question themselves (a root user can write any folder); nullopt
// restores the check.
void setInstalledModeOverride(std::optional<bool> installed);

// The folder for the place, ending in "/", created when missing. In the program folder's
// way this is the program folder. In the installed way the XDG folder (an absolute
// $XDG_*_HOME, else the default under $HOME, or the account's home folder when HOME is not
// set) followed by
// "veldra/"; a candidate that cannot be created or written is passed over. When none can
// be written, the first candidate is answered all the same and `usable` (when given) is
// set false, so that a caller can name the folder in its message.
std::string userFolder(UserPlace place, bool *usable = nullptr);

// Creates every missing level of the folder and answers whether this user can create files
// in it.
bool makeWritableFolder(const std::string &folder);

// Where an administrator's settings for every user of the machine lie: "/etc/veldra/".
std::string adminSettingsFolder();

// The account's login name (not the environment's), empty when it cannot be told.
std::string loginName();

}   // namespace veldra::platform
