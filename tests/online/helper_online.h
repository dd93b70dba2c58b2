#pragma once
// A scratch program folder, update server settings pointing at the test FTP server, a fake
// secret store, a test signing key, and capture of message boxes and opened documents.

#include "online/updsettings.h"

#include <QByteArray>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <string>
#include <vector>

#include "test_files.h"

class FakeSecretStore : public veldra::SecretStore {
public:
    std::map<std::string, std::string> secrets;
    std::optional<std::string> readSecret(const std::string &key) override;
    bool writeSecret(const std::string &key, const std::string &secret) override;
    bool deleteSecret(const std::string &key) override;
};

// An Ed25519 key pair made for the test run.
class TestKey {
public:
    TestKey();
    ~TestKey();
    std::string publicHex() const;
    QByteArray sign(const QByteArray &data) const;
    // A release manifest for the bytes, signed with this key.
    QByteArray manifest(const QByteArray &exe, const QString &version,
                        const QString &name = "veldra") const;

private:
    void *m_key = nullptr;
};

QString crcHex(const QByteArray &bytes);   // upper case, 8 digits
// The texts of a progress list, in order.
QStringList lines(const QListWidget &list);

class OnlineFixture {
public:
    static constexpr const char *kPassword = "Tajna-Lozinka-7731";

    // progName: folder name of the program (blanks and letters welcome).
    explicit OnlineFixture(const QString &progName = "program");
    ~OnlineFixture();

    QString progDir() const { return m_prog; }   // ends without "/"
    QString exePath() const { return m_prog + "/veldra"; }
    QString updDir() const { return m_prog + "/UPDFTP"; }
    QString serverRoot() const { return m_root.path(); }
    QString serverDir() const { return m_root.path() + "/veldra"; }

    void configureServer(int port, const QString &host = "127.0.0.1");
    // Publishes an executable: ver.txt, the file, its .sfv line and (when signed) its manifest.
    void publish(const QByteArray &exe, const QString &version, bool withList = true,
                 bool signedIt = true);

    std::vector<std::string> messages;   // every message box text, in order
    std::vector<std::string> opened;     // documents handed to the opener
    FakeSecretStore store;
    TestKey key;

private:
    QTemporaryDir m_base;
    QTemporaryDir m_root;
    QString m_prog;
};
