#pragma once
// A small FTP client for the update server: one log-in per file, passive image-type
// transfers, and the few replies the update and manual code read back.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veldra {

class FtpClient {
public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient &) = delete;
    FtpClient &operator=(const FtpClient &) = delete;

    void setHost(const std::string &host, int port = 21);
    void setUser(const std::string &user);
    void setPassword(const std::string &password);
    // Time-out for the connection and for every later wait for the server.
    void setTimeoutMs(int ms);
    // A deadline for everything the client does from now on (log-ins, transfers, QUIT):
    // whatever runs past it is cut off and fails. Without one, each request has its own
    // limit of kDefaultRequestLimit.
    using Clock = std::chrono::steady_clock;
    void setDeadline(Clock::time_point deadline);
    static constexpr std::chrono::seconds kDefaultRequestLimit{120};
    // Called during transfers with the bytes received and the size the server announced
    // (0 when unknown); answering false cancels the transfer.
    void setProgress(std::function<bool(long long received, long long total)> progress);
    // Called about every kPulse while a request waits on the network, whatever it waits for
    // (the name lookup, the connection, a reply, data), so a window keeps answering; answering
    // false ends the request at once, as failed.
    void setPulse(std::function<bool()> pulse);
    static constexpr std::chrono::milliseconds kPulse{50};

    const std::string &host() const;
    int port() const;
    const std::string &user() const;

    // USER, PASS, TYPE I. Fails at once, without connecting, when user or password is empty.
    bool login();
    // CWD folder (none when empty, relative to the log-in folder), PASV, RETR file.
    // The local file is written under a fresh temporary name beside it (never through a
    // link, never into a file someone else made) from the first data on, and renamed over
    // localPath once the transfer is complete; a failed or cancelled transfer leaves nothing.
    // A refused CWD or RETR still reports success and leaves the local file untouched.
    // More than maxBytes (or than the size the server announces) fails the transfer.
    bool download(const std::string &folder, const std::string &file, const std::string &localPath,
                  long long maxBytes, unsigned mode = 0600);
    // The same into memory. A refused transfer reports success with `received` false.
    bool download(const std::string &folder, const std::string &file, std::string &data,
                  long long maxBytes, bool *received = nullptr);
    // On success lastReply() is the folder name between the first and last double quote.
    bool pwd();
    bool cwd(const std::string &folder);
    // LIST file in the current folder: the size (fifth field) of every listed line.
    std::vector<long long> list(const std::string &file);
    // The fifth field of every line of a listing that holds a plain size (digits, below
    // 10^15); other lines are skipped.
    static std::vector<long long> listingSizes(const std::string &text);
    // QUIT and close; the client is ready for the next login().
    void close();

    // Final line of the server's last reply; empty when none was read.
    std::string lastReply() const;
    // Description of the last error on the connection; empty when there was none.
    std::string errorText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}   // namespace veldra
