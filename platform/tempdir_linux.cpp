/*
 * Answers $TMPDIR when it names a folder, else /tmp when that is a folder, else empty, with a
 * trailing slash added.
 */
#include "platform/tempdir.h"

#include <cstdlib>
#include <sys/stat.h>

namespace veldra::platform {

std::string tempFolder() {
    std::string dir;
    if (const char *env = std::getenv("TMPDIR"); env && *env)
        dir = env;
    struct stat st {};
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        dir = "/tmp";
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

}   // namespace veldra::platform
