#pragma once
// A real OpenSSH server for the tests: /usr/sbin/sshd on 127.0.0.1 on a free port, with its
// own configuration, host key and a throwaway user key in a scratch folder. Logs in as the
// user running the test (key only; a password is always refused).
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class SshServer {
public:
    SshServer();
    ~SshServer();
    // False (with the reason in error()) when the server cannot be started.
    bool start();
    // Before start(): every SFTP session sends the client this many bytes, then nothing more
    // while it lives (a server that stalls in the middle of a download).
    void stallAfter(qint64 bytes) { m_stallAfter = bytes; }
    int port() const { return m_port; }
    QString user() const;
    // "ssh-ed25519 255 <SHA-256 of the host key, base64 without padding>", worked out here
    // from the public key file.
    QString hostKeyPin() const;
    QString identityFile() const { return m_dir.path() + "/userkey"; }
    QString error() const { return m_error; }
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QProcess m_sshd;
    int m_port = 0;
    qint64 m_stallAfter = -1;
    QString m_error;
};

// A port on 127.0.0.1 where nothing listens (bound and released again).
int freeLocalPort();
