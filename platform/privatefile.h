#pragma once
// Files written and read where someone else may have placed a link or a file of their own:
// made in a folder of ours under a fresh temporary name (never through a link, never over a
// file someone else made) and renamed into place only when whole; read without following a
// link at the last step.
#include <cstddef>
#include <optional>
#include <string>

namespace veldra::platform {

// Creates the folder (mode 0700) when missing; then it must be a real folder, not a link,
// owned by this user; its mode is tightened to 0700. False when it is not such a folder.
bool ensurePrivateFolder(const std::string &path);

// True when the path names a real folder (not a link) owned by this user; nothing is changed.
bool isOwnFolder(const std::string &path);

// Removes `name` from a folder that isOwnFolder: a link standing at the name is removed
// itself, never what it points to. False (and nothing removed) when the folder is not such a
// folder, or when nothing (or a folder) stands at the name.
bool removeOwnFile(const std::string &folder, const std::string &name);

// True when the path names a regular file (not a link) of at least one byte.
bool isPlainNonEmptyFile(const std::string &path);

// Reads a small file whole without following a link at its last step; nullopt when it is
// missing, not a regular file, or larger than maxBytes.
std::optional<std::string> readSmallFile(const std::string &path, long long maxBytes);

// What stands at a path, the last step not followed.
struct PathInfo {
    bool exists = false;
    bool regular = false;   // a regular file, not a link
    unsigned mode = 0;      // permission bits
    long long size = 0;
};
PathInfo pathInfo(const std::string &path);

// A regular file opened for reading without following a link at its last step and without
// waiting on a FIFO; size() is the size when it was opened.
class PlainFileReader {
public:
    PlainFileReader() = default;
    PlainFileReader(const PlainFileReader &) = delete;
    PlainFileReader &operator=(const PlainFileReader &) = delete;
    ~PlainFileReader();

    bool open(const std::string &path);
    bool isOpen() const { return m_fd >= 0; }
    long long size() const { return m_size; }
    // Bytes read (0 at the end), -1 on failure.
    long long read(void *buf, std::size_t size);

private:
    int m_fd = -1;
    long long m_size = 0;
};

// The small steps of replacing a file by name; false (or nothing) on failure.
bool removeFile(const std::string &path);
bool linkFile(const std::string &existing, const std::string &newName);
bool renameFile(const std::string &from, const std::string &to);

class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile() { discard(); }

    // Opens "<folder>/.<name>.XXXXXX" with O_CREAT | O_EXCL | O_NOFOLLOW in the given mode.
    // A folder that is itself a link is refused.
    bool create(const std::string &folder, const std::string &name, unsigned mode = 0600);
    bool write(const void *data, std::size_t size);
    // Flushes what was written to disk.
    bool sync();
    // Reads back what was written, from the disk's copy; -1 on failure.
    long long readAt(void *buf, std::size_t size, long long offset);
    // Flushes to disk, sets the mode again (past the umask) and renames over "<folder>/<name>";
    // the temporary file is gone afterwards whatever the result.
    bool commit();
    // Removes the temporary file when it still exists.
    void discard();

    // Removes what a killed writer left of `name` in the folder: its temporary files.
    static void removeLeftovers(const std::string &folder, const std::string &name);

    long long written() const { return m_written; }
    const std::string &tempPath() const { return m_temp; }
    const std::string &finalPath() const { return m_final; }

private:
    int m_fd = -1;
    int m_dir = -1;
    unsigned m_mode = 0600;
    std::string m_tempName, m_name, m_temp, m_final;
    long long m_written = 0;
};

}   // namespace veldra::platform
