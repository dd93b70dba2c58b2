#include "platform/userfolders.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/apppath.h"

namespace veldra::platform {

namespace {
std::mutex modeMutex;
std::optional<bool> &modeOverride() {
    static std::optional<bool> mode;
    return mode;
}

std::string withSlash(std::string s) {
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

std::string accountHome() {
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir)
        return pw->pw_dir;
    return {};
}

const char *xdgVariable(UserPlace place) {
    switch (place) {
    case UserPlace::Data:
        return "XDG_DATA_HOME";
    case UserPlace::Config:
        return "XDG_CONFIG_HOME";
    case UserPlace::Cache:
        return "XDG_CACHE_HOME";
    }
    return "";
}

const char *homeDefault(UserPlace place) {
    switch (place) {
    case UserPlace::Data:
        return ".local/share";
    case UserPlace::Config:
        return ".config";
    case UserPlace::Cache:
        return ".cache";
    }
    return "";
}

// The XDG rules: the variable when it is absolute, else the default under the home folder.
// A relative value is ignored, as the rules ask. The home folder of the environment comes
// before the account's, so that a user (or a test) can move it.
std::vector<std::string> candidates(UserPlace place) {
    std::vector<std::string> out;
    auto add = [&](const std::string &base) {
        if (base.empty() || base.front() != '/')
            return;
        const std::string f =
            withSlash(std::filesystem::path(base).lexically_normal().string()) + "veldra/";
        for (const auto &o : out)
            if (o == f)
                return;
        out.push_back(f);
    };
    const char *env = std::getenv(xdgVariable(place));
    if (env && *env && *env == '/')
        add(env);
    // A HOME that is set wins over the account's home folder, also when it is unusable: the
    // user's files never move somewhere the user did not name.
    const char *home = std::getenv("HOME");
    const std::string h = home && *home ? std::string(home) : accountHome();
    if (!h.empty())
        add(withSlash(h) + homeDefault(place));
    return out;
}
}   // namespace

bool installedMode() {
    {
        std::lock_guard lock(modeMutex);
        if (modeOverride())
            return *modeOverride();
    }
    const std::string folder = programFolder();
    return folder.empty() || ::access(folder.c_str(), W_OK) != 0;
}

void setInstalledModeOverride(std::optional<bool> installed) {
    std::lock_guard lock(modeMutex);
    modeOverride() = installed;
}

bool makeWritableFolder(const std::string &folder) {
    if (folder.empty())
        return false;
    // Folders the XDG rules create are private to the user.
    const mode_t old = ::umask(0077);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const bool made = !ec;
    ::umask(old);
    struct stat st {};
    return made && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string userFolder(UserPlace place, bool *usable) {
    if (usable)
        *usable = true;
    if (!installedMode())
        return programFolder();
    const std::vector<std::string> all = candidates(place);
    for (const auto &c : all)
        if (makeWritableFolder(c))
            return c;
    if (usable)
        *usable = false;
    return all.empty() ? std::string("~/") + homeDefault(place) + "/veldra/" : all.front();
}

std::string adminSettingsFolder() { return "/etc/veldra/"; }

std::string loginName() {
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    return {};
}

}   // namespace veldra::platform
