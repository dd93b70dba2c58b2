#pragma once
// A small FTP client for the update server: one log-in per file, passive image-type
// transfers, and the few replies the update and manual code read back.

#include <memory>
#include <string>
#include <vector>

namespace veldra {

class FtpClient {
public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    void setHost(const std::string& host, int port = 21);
    void setUser(const std::string& user);
    void setPassword(const std::string& password);
    // Time-out for the connection and for every later wait for the server.
    void setTimeoutMs(int ms);

    const std::string& host() const;
    int port() const;
    const std::string& user() const;

    // USER, PASS, TYPE I. Fails at once, without connecting, when user or password is empty.
    bool login();
    // CWD folder (none when empty, relative to the log-in folder), PASV, RETR file.
    // The local file is created (replacing an old one) only when the first data arrive.
    // A refused CWD or RETR still reports success and leaves the local file untouched.
    bool download(const std::string& folder, const std::string& file, const std::string& localPath);
    // On success lastReply() is the folder name between the first and last double quote.
    bool pwd();
    bool cwd(const std::string& folder);
    // LIST file in the current folder: the size (fifth field) of every listed line.
    std::vector<long long> list(const std::string& file);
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

} // namespace veldra
