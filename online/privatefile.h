#pragma once
// Files the update road writes: made in a folder of ours under a fresh temporary name (never
// through a link, never over a file someone else made) and renamed into place only when whole.
#include <string>

#include <sys/types.h>

namespace veldra::online {

// Creates the folder (mode 0700) when missing; then it must be a real folder, not a link,
// owned by this user; its mode is tightened to 0700. False when it is not such a folder.
bool ensurePrivateFolder(const std::string &path);

// True when the path names a regular file (not a link) of at least one byte.
bool isPlainNonEmptyFile(const std::string &path);

class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile() { discard(); }

    // Opens "<folder>/.<name>.XXXXXX" with O_CREAT | O_EXCL | O_NOFOLLOW in the given mode.
    bool create(const std::string &folder, const std::string &name, mode_t mode = 0600);
    bool write(const void *data, size_t size);
    // Flushes to disk, sets the mode again (past the umask) and renames over "<folder>/<name>";
    // the temporary file is gone afterwards whatever the result.
    bool commit();
    // Removes the temporary file when it still exists.
    void discard();

    // Removes what a killed writer left of `name` in the folder: its temporary files.
    static void removeLeftovers(const std::string &folder, const std::string &name);

    long long written() const { return m_written; }
    int fd() const { return m_fd; }
    const std::string &tempPath() const { return m_temp; }
    const std::string &finalPath() const { return m_final; }

private:
    int m_fd = -1;
    int m_dir = -1;
    mode_t m_mode = 0600;
    std::string m_tempName, m_name, m_temp, m_final;
    long long m_written = 0;
};

}   // namespace veldra::online
