/*
 * Starts the Python FTP script as a child process with the served folder, the account and extra
 * options, and takes the first line it prints as the port. Both start and startHostile build their
 * options and go through run; stop kills the process and also runs from the destructor.
 */
#include "helper_ftpserver.h"

bool TestFtpServer::start(const QString &root, bool silent, const QString &user,
                          const QString &password, const QString &half) {
    QStringList options;
    if (silent)
        options << "--silent";
    if (!half.isEmpty())
        options << "--half" << half;
    return run(root, user, password, options);
}

bool TestFtpServer::startHostile(const QString &root, const QString &password,
                                 const QStringList &options) {
    return run(root, "user", password, options);
}

bool TestFtpServer::run(const QString &root, const QString &user, const QString &password,
                        const QStringList &options) {
    QStringList args{QStringLiteral(VELDRA_TEST_DATA "/ftpserver.py"),
                     "--root",
                     root,
                     "--user",
                     user,
                     "--password",
                     password};
    args << options;
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
    m_proc.start("/usr/bin/python3", args);
    if (!m_proc.waitForStarted(5000))
        return false;
    // Waits until a whole line has arrived, up to 10 s per wait, so a script that prints nothing
    // makes start fail.
    while (!m_proc.canReadLine()) {
        if (!m_proc.waitForReadyRead(10000))
            return false;
    }
    // The first line is read as the port number; text that is not a number gives 0, and start
    // returns false.
    m_port = m_proc.readLine().trimmed().toInt();
    return m_port > 0;
}

void TestFtpServer::stop() {
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.kill();
        m_proc.waitForFinished(3000);
    }
}
