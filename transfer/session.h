#pragma once
// One SFTP session on libssh: connect with the host key checked, log in, list, change folder,
// download through a temporary name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/script.h"
#include "transfer/sessionlog.h"

struct ssh_session_struct;
struct sftp_session_struct;

namespace veldra::transfer {

class Session {
public:
    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session() { close(); }

    // Without a pin the server's key must be known (the user's known_hosts files). With a
    // password only password log-in is tried; otherwise the key file named by
    // VELDRA_SSH_IDENTITY, else the user's own keys and agent.
    bool open(const SessionUrl &url, long timeoutSeconds, const std::optional<HostKeyPin> &pin,
              std::string &error);
    bool isOpen() const { return m_sftp != nullptr; }
    // Entries of the folder (relative to the current one), "." and ".." left out.
    bool list(const std::string &path, std::string &folder, std::vector<RemoteEntry> &entries,
              std::string &error);
    bool changeFolder(const std::string &path, std::string &error);
    // `local` is a folder (ending in "/" or existing) or a file path. A remote file larger
    // than maxBytes is refused before any byte is written. The bytes go to a part file beside
    // the target ("<target>.partXXXXXX") that is renamed over it when whole and removed on
    // every failure, a terminating signal included.
    bool download(const std::string &remoteName, const std::string &local, bool preserveTime,
                  std::uint64_t maxBytes, std::string &remotePath, std::string &localPath,
                  std::string &error);
    void close();

private:
    std::string resolve(const std::string &path) const;
    std::string sftpError() const;
    ssh_session_struct *m_ssh = nullptr;
    sftp_session_struct *m_sftp = nullptr;
    std::string m_cwd;
};

// Most entries one listing may hold; a folder with more is refused.
inline constexpr std::size_t kMaxListedEntries = 10000;

// Removes the part file being written when SIGTERM, SIGINT, SIGHUP, SIGPIPE or SIGALRM ends
// the program.
void removePartFileOnSignals();

// Ends the program by SIGALRM once ms milliseconds have passed, whatever it waits for (its
// part file removed as above). False when the timer cannot be set.
bool endAfter(long long ms);

// Writes all bytes to the descriptor, retrying after interrupts.
bool writeAll(int fd, const char *data, std::size_t size);

// SHA-256 of a server key as base64 without padding, the way pins are written.
std::string base64NoPad(const unsigned char *data, std::size_t size);

}   // namespace veldra::transfer
