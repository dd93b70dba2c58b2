#pragma once
// Starts the Python test FTP server (pyftpdlib) on 127.0.0.1 and a free port.

#include <QProcess>
#include <QString>

class TestFtpServer {
public:
    ~TestFtpServer() { stop(); }
    // root: folder served as the account's log-in folder. silent: accept, never answer.
    // half: "NAME:BYTES:short" (sends part, claims success) or "NAME:BYTES:abort".
    bool start(const QString &root, bool silent = false, const QString &user = "user",
               const QString &password = "secret", const QString &half = {});
    // A hostile server: options of ftpserver.py such as {"--trickle", "ver.txt"}.
    bool startHostile(const QString &root, const QString &password, const QStringList &options);
    void stop();
    int port() const { return m_port; }

private:
    bool run(const QString &root, const QString &user, const QString &password,
             const QStringList &options);
    QProcess m_proc;
    int m_port = 0;
};
