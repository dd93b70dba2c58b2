/*
 * Runs a private OpenSSH daemon for the tests. start checks that sshd exists, makes a host key and
 * a user key with ssh-keygen in the scratch folder and authorizes the user key. When a stall was
 * asked for, it wraps sftp-server in a script that cuts its answers short. It then writes
 * sshd_config for a free loopback port, starts sshd in the foreground and polls the port until it
 * accepts connections, trying up to five ports. hostKeyPin works out the fingerprint from the host
 * key's public file.
 */
#include "helper_sshd.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QThread>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

int freeLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // The port in a is zero, so the kernel picks one and getsockname reads it back. The socket is
    // closed afterwards, so another process may take the port before sshd does, which is why start
    // tries again with a new one. Returns 0 when bind or getsockname fails.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

namespace {

bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    // A connect on loopback succeeds only once something accepts on the port, which tells start
    // that sshd is ready.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

bool keygen(const QString &file, QString &error) {
    QProcess p;
    // -N "" gives a key without a passphrase; -f writes the private key to file and the public key
    // to file.pub.
    p.start("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", file});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        error = "ssh-keygen failed: " + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

}   // namespace

SshServer::SshServer() = default;

SshServer::~SshServer() {
    if (m_sshd.state() != QProcess::NotRunning) {
        m_sshd.kill();
        m_sshd.waitForFinished(5000);
    }
}

QString SshServer::user() const {
    const passwd *pw = ::getpwuid(::geteuid());
    // The name of the effective user; empty when that uid has no passwd entry.
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

QString SshServer::hostKeyPin() const {
    QFile f(m_dir.path() + "/hostkey.pub");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A public key line is "type base64-blob comment"; with fewer than two fields there is no pin.
    const QList<QByteArray> parts = f.readAll().trimmed().split(' ');
    if (parts.size() < 2)
        return {};
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromBase64(parts[1]), QCryptographicHash::Sha256);
    return QString::fromLatin1(parts[0]) + " 255 " +
           QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

bool SshServer::start() {
    const QString sshd = "/usr/sbin/sshd";
    if (!QFile::exists(sshd)) {
        m_error = "/usr/sbin/sshd is missing (package openssh-server)";
        return false;
    }
    // Run as root, sshd insists on its privilege separation folder.
    if (::geteuid() == 0 && !QDir("/run/sshd").exists() && !QDir().mkpath("/run/sshd")) {
        m_error = "cannot create /run/sshd";
        return false;
    }
    const QString d = m_dir.path();
    if (!keygen(d + "/hostkey", m_error) || !keygen(d + "/userkey", m_error))
        return false;
    // The user's public key becomes authorized_keys, so identityFile logs in.
    QFile::copy(d + "/userkey.pub", d + "/authorized_keys");
    QString subsystem = "internal-sftp";
    if (m_stallAfter >= 0) {
        // The server's answers pass through a filter: past the limit the session stays open
        // and says nothing; the rest is read and dropped, so the server ends with the session.
        subsystem = d + "/stalling-sftp";
        QFile w(subsystem);
        if (!w.open(QIODevice::WriteOnly))
            return false;
        // %1 is the byte limit. With stallAfter(1000), the first 1000 bytes of sftp-server's
        // output are forwarded and the rest is read and dropped. With 0, nothing is forwarded.
        w.write(QString("#!/bin/sh\n/usr/lib/openssh/sftp-server | /usr/bin/python3 -c '\n"
                        "import os\n"
                        "left = %1\n"
                        "while left > 0:\n"
                        "    b = os.read(0, min(65536, left))\n"
                        "    if not b:\n"
                        "        break\n"
                        "    os.write(1, b)\n"
                        "    left -= len(b)\n"
                        "while os.read(0, 65536):\n"
                        "    pass\n'\n")
                    .arg(m_stallAfter)
                    .toUtf8());
        w.close();
        // sshd runs the subsystem as a command, so the script needs the owner's execute bit.
        w.setPermissions(w.permissions() | QFile::ExeOwner);
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeLocalPort();
        QFile cfg(d + "/sshd_config");
        if (!cfg.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // arg(d, subsystem) fills the lowest remaining markers, so every %2 becomes the folder and
        // %3 the subsystem. StrictModes is off so that the scratch folder's permissions are
        // accepted, and PidFile none keeps sshd from writing outside the folder.
        cfg.write(QString("Port %1\nListenAddress 127.0.0.1\nHostKey %2/hostkey\nPidFile none\n"
                          "AuthorizedKeysFile %2/authorized_keys\nStrictModes no\nUsePAM no\n"
                          "PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                          "PermitRootLogin yes\nSubsystem sftp %3\nLogLevel ERROR\n")
                      .arg(m_port)
                      .arg(d, subsystem)
                      .toUtf8());
        cfg.close();
        m_sshd.setStandardErrorFile(d + "/sshd.log");
        // -D keeps sshd in the foreground as the tracked process; -e sends its log to stderr,
        // which goes to sshd.log.
        m_sshd.start(sshd, {"-D", "-e", "-f", d + "/sshd_config"});
        if (!m_sshd.waitForStarted(10000))
            continue;
        // Polls every 25 ms for up to 200 rounds, about 5 s, and stops early if sshd exits, for
        // example when the port was taken.
        for (int i = 0; i < 200 && m_sshd.state() == QProcess::Running; ++i) {
            if (listening(m_port))
                return true;
            QThread::msleep(25);
        }
        // The failed sshd is ended before the next port is tried.
        m_sshd.kill();
        m_sshd.waitForFinished(5000);
    }
    m_error = "sshd did not start listening";
    return false;
}
