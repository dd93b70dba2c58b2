/*
 * Finds the running executable through /proc/self/exe and takes its folder, unless a test has set
 * an override folder, which a mutex guards and which is then returned instead.
 */
#include "platform/apppath.h"

#include <mutex>
#include <unistd.h>

namespace veldra::platform {

namespace {
std::mutex overrideMutex;
std::string &overrideSlot() {
    static std::string folder;
    return folder;
}
}   // namespace

std::string executablePath() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink writes no terminating zero, and a result that fills the whole buffer may have been
    // cut short, so it counts as unknown.
    if (n <= 0 || std::size_t(n) >= buf.size())
        return {};
    buf.resize(std::size_t(n));
    return buf;
}

std::string folderOf(const std::string &path) {
    auto pos = path.rfind('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string programFolder() {
    {
        std::lock_guard lock(overrideMutex);
        if (!overrideSlot().empty())
            return overrideSlot();
    }
    return folderOf(executablePath());
}

void setProgramFolderOverride(const std::string &folder) {
    std::lock_guard lock(overrideMutex);
    overrideSlot() = folder;
    if (!folder.empty() && folder.back() != '/')
        overrideSlot() += '/';
}

}   // namespace veldra::platform
