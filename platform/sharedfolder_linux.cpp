#include "platform/sharedfolder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace veldra::platform {

namespace {

std::string parentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What the entry should become; false when its folder is private or the entry is not ours.
bool wanted(const std::string &path, const struct stat &st, gid_t &gid, mode_t &mode) {
    struct stat dir {};
    if (::stat(parentOf(path).c_str(), &dir) != 0 || !(dir.st_mode & S_IWGRP) ||
        st.st_uid != ::geteuid() || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return false;
    gid = dir.st_gid;
    mode = (st.st_mode & 07777) | S_IRGRP | S_IWGRP;
    if (S_ISDIR(st.st_mode))
        mode |= S_IXGRP | (dir.st_mode & S_ISGID);
    return true;
}

}   // namespace

bool shareWithFolderGroup(const std::string &path) {
    struct stat st {};
    gid_t gid;
    mode_t mode;
    if (::lstat(path.c_str(), &st) != 0 || !wanted(path, st, gid, mode))
        return true;
    // A group the user is not a member of cannot be given; the rights still can.
    const bool regrouped = st.st_gid == gid || ::lchown(path.c_str(), uid_t(-1), gid) == 0;
    (void)regrouped;
    // A change of group may clear the set-group-id bit: the rights come after it.
    return ::chmod(path.c_str(), mode) == 0;
}

bool shareWithFolderGroup(int fd, const std::string &path) {
    struct stat st {};
    gid_t gid;
    mode_t mode;
    if (::fstat(fd, &st) != 0 || !wanted(path, st, gid, mode))
        return true;
    const bool regrouped = st.st_gid == gid || ::fchown(fd, uid_t(-1), gid) == 0;
    (void)regrouped;
    return ::fchmod(fd, mode) == 0;
}

}   // namespace veldra::platform
