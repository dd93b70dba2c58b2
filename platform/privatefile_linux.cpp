/*
 * Implements the private file helpers on Linux by opening each folder as a descriptor with
 * O_NOFOLLOW, checking its owner with fstat, and then acting through fstatat, unlinkat, openat and
 * renameat relative to that descriptor, so the checked folder is the one changed. AtomicFile holds
 * the folder descriptor from create until commit or discard, and writes a temporary named dot,
 * final name, dot and eight random characters; removeLeftovers recognizes exactly that pattern.
 * Reading goes through PlainFileReader, which opens first and rejects anything not regular
 * afterwards.
 */
#include "platform/privatefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace veldra::platform {

namespace {
// Shared by create and removeLeftovers; changing it here changes which leftovers are recognized.
constexpr size_t kSuffixLength = 8;

// The folder itself, never a link standing in its place (a trailing slash would follow one).
int openFolder(std::string path) {
    // Example: "/tmp/x//" becomes "/tmp/x", while "/" stays "/" because the loop stops at one
    // character.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return ::open(path.empty() ? "." : path.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool ownFolder(int fd) {
    struct stat st {};
    // A failed openFolder (fd -1) short-circuits to false before fstat.
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}
}   // namespace

bool ensurePrivateFolder(const std::string &path) {
    // EEXIST lets an existing entry through; a link or non-folder there is rejected by openFolder
    // or the checks below.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = openFolder(path);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // Compares all special and permission bits, so 0755 or 01700 both get an fchmod to 0700.
    if (ok && (st.st_mode & 07777) != 0700)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

bool isOwnFolder(const std::string &path) {
    const int fd = openFolder(path);
    const bool ok = ownFolder(fd);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool removeOwnFile(const std::string &folder, const std::string &name) {
    // Keeping the name to a single entry means the removal cannot leave the checked folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    const int fd = openFolder(folder);
    bool ok = ownFolder(fd);
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a link counts as a non-folder, and unlinkat then removes the link
    // entry itself.
    ok = ok && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
         ::unlinkat(fd, name.c_str(), 0) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool isPlainNonEmptyFile(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::optional<std::string> readSmallFile(const std::string &path, long long maxBytes) {
    PlainFileReader in;
    // A file already over the limit at opening is refused without reading.
    if (!in.open(path) || in.size() > maxBytes)
        return std::nullopt;
    std::string data;
    char buf[65536];
    for (;;) {
        const long long n = in.read(buf, sizeof buf);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return data;
        data.append(buf, static_cast<size_t>(n));
        // the file may have grown since it was opened
        if (static_cast<long long>(data.size()) > maxBytes)
            return std::nullopt;
    }
}

PathInfo pathInfo(const std::string &path) {
    PathInfo info;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return info;
    info.exists = true;
    info.regular = S_ISREG(st.st_mode);
    info.mode = st.st_mode & 07777;
    info.size = st.st_size;
    return info;
}

PlainFileReader::~PlainFileReader() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PlainFileReader::open(const std::string &path) {
    if (m_fd >= 0)
        ::close(m_fd);
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer; the fstat below then rejects it
    // as not regular.
    m_fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(m_fd);
        m_fd = -1;
    }
    // st is filled only when fstat succeeded, so a failed open leaves size 0.
    m_size = m_fd >= 0 ? st.st_size : 0;
    return m_fd >= 0;
}

long long PlainFileReader::read(void *buf, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, size);
        // Only EINTR is retried; any other error returns -1 with errno set.
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool removeFile(const std::string &path) { return ::unlink(path.c_str()) == 0; }

bool linkFile(const std::string &existing, const std::string &newName) {
    return ::link(existing.c_str(), newName.c_str()) == 0;
}

bool renameFile(const std::string &from, const std::string &to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool AtomicFile::create(const std::string &folder, const std::string &name, unsigned mode) {
    // Reusing an object first removes its earlier temporary file and closes its descriptors.
    discard();
    m_dir = openFolder(folder);
    if (m_dir < 0)
        return false;
    m_mode = mode;
    m_name = name;
    m_final = folder + "/" + name;
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (size_t i = 0; i < kSuffixLength; ++i)
            suffix.push_back(alphabet[rng() % 36]);
        m_tempName = "." + name + "." + suffix;
        m_fd =
            ::openat(m_dir, m_tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(mode));
        // O_EXCL turns any existing entry, link included, into EEXIST and a new suffix; other
        // errors stop at once, after at most 100 attempts.
        if (m_fd >= 0)
            break;
        if (errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        ::close(m_dir);
        m_dir = -1;
        return false;
    }
    // Kept for tempPath only; file operations use m_dir and m_tempName.
    m_temp = folder + "/" + m_tempName;
    m_written = 0;
    return true;
}

bool AtomicFile::write(const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        // Short writes continue from where they stopped, and m_written counts each accepted byte.
        m_written += n;
    }
    return true;
}

bool AtomicFile::sync() { return m_fd >= 0 && ::fsync(m_fd) == 0; }

long long AtomicFile::readAt(void *buf, std::size_t size, long long offset) {
    for (;;) {
        const ssize_t n = ::pread(m_fd, buf, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool AtomicFile::commit() {
    if (m_fd < 0)
        return false;
    // openat's mode was narrowed by the umask: 0644 under umask 077 gives 0600 until this fchmod.
    bool ok = ::fchmod(m_fd, static_cast<mode_t>(m_mode)) == 0 && ::fsync(m_fd) == 0;
    ok = ::close(m_fd) == 0 && ok;
    m_fd = -1;
    ok = ok && ::renameat(m_dir, m_tempName.c_str(), m_dir, m_name.c_str()) == 0;
    // Clearing m_tempName keeps discard from unlinking a name that has just been renamed away; the
    // folder fsync makes the rename itself durable.
    if (ok) {
        ::fsync(m_dir);
        m_tempName.clear();
    }
    // Closes the folder and, after a failure, unlinks the temporary file.
    discard();
    return ok;
}

void AtomicFile::removeLeftovers(const std::string &folder, const std::string &name) {
    const int fd = openFolder(folder);
    DIR *d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    const std::string prefix = "." + name + ".";
    while (dirent *e = ::readdir(d)) {
        const std::string entry = e->d_name;
        // Example: name "cfg" gives prefix ".cfg.", so only 13-character entries are candidates.
        if (entry.size() != prefix.size() + kSuffixLength ||
            entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        bool ours = true;
        for (size_t i = prefix.size(); i < entry.size(); ++i)
            ours = ours &&
                   ((entry[i] >= 'a' && entry[i] <= 'z') || (entry[i] >= '0' && entry[i] <= '9'));
        struct stat st {};
        // Links and files of other users are left alone; the stat does not follow links.
        if (ours && ::fstatat(::dirfd(d), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlinkat(::dirfd(d), entry.c_str(), 0);
    }
    ::closedir(d);
}

void AtomicFile::discard() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_dir >= 0) {
        if (!m_tempName.empty())
            ::unlinkat(m_dir, m_tempName.c_str(), 0);
        ::close(m_dir);
    }
    m_dir = -1;
    m_tempName.clear();
}

}   // namespace veldra::platform
