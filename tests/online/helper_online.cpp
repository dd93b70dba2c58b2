/*
 * Test doubles and set-up for the online tests: an in-memory secret store, an Ed25519 key that
 * signs release manifests, and a fixture that builds a scratch program folder and a served folder.
 * The constructor points the program folder, executable name, update folder, secret store,
 * publisher key, message boxes and document opener at the fixture, and the destructor clears those
 * hooks. configureServer is called once the server's port is known, and publish then lays out a
 * release in the served folder.
 */
#include "helper_online.h"

#include "base/ini.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "desktop/shellopen.h"
#include "online/manifest.h"
#include "online/updchk.h"
#include "platform/apppath.h"
#include "ui/konfig.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <QDir>
#include <QFile>

std::optional<std::string> FakeSecretStore::readSecret(const std::string &key) {
    auto it = secrets.find(key);
    if (it == secrets.end())
        return std::nullopt;
    return it->second;
}
bool FakeSecretStore::writeSecret(const std::string &key, const std::string &secret) {
    secrets[key] = secret;
    return true;
}
// Answers false when the key was not stored, since erase removed nothing.
bool FakeSecretStore::deleteSecret(const std::string &key) { return secrets.erase(key) > 0; }

TestKey::TestKey() {
    EVP_PKEY *pk = nullptr;
    // Each TestKey makes a fresh pair, so its signatures verify only against its own publicHex.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pk);
    EVP_PKEY_CTX_free(ctx);
    m_key = pk;
}
TestKey::~TestKey() { EVP_PKEY_free(static_cast<EVP_PKEY *>(m_key)); }

std::string TestKey::publicHex() const {
    // An Ed25519 public key is 32 bytes, which gives 64 hex characters.
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY *>(m_key), raw, &len);
    return QByteArray(reinterpret_cast<char *>(raw), int(len)).toHex().toStdString();
}

QByteArray TestKey::sign(const QByteArray &data) const {
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // With no digest given, Ed25519 signs the message in one pass; a signature is 64 bytes.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY *>(m_key));
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char *>(data.constData()),
                   data.size());
    EVP_MD_CTX_free(ctx);
    return QByteArray(reinterpret_cast<char *>(sig), int(len));
}

QByteArray TestKey::manifest(const QByteArray &exe, const QString &version,
                             const QString &name) const {
    veldra::online::ReleaseManifest m{
        version.toStdString(), name.toStdString(), exe.size(),
        veldra::online::sha256Hex(std::string_view(exe.constData(), exe.size()))};
    const QByteArray body = QByteArray::fromStdString(veldra::online::manifestBody(m));
    // The signature covers the body only and is appended as the last line, in hex.
    return body + "signature=" + sign(body).toHex() + "\n";
}

QStringList lines(const QListWidget &list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out << list.item(i)->text();
    return out;
}

QString crcHex(const QByteArray &bytes) {
    uLong c = crc32(0L, Z_NULL, 0);
    c = crc32(c, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    // Padded to 8 upper-case hex digits: a CRC of 0x1a2b3c gives "001A2B3C".
    return QString("%1").arg(qulonglong(c), 8, 16, QChar('0')).toUpper();
}

OnlineFixture::OnlineFixture(const QString &progName) {
    m_prog = m_base.path() + "/" + progName;
    // UPDFTP is the update folder handed to G_CUPDFOLDER below; TMP is for downloads such as the
    // manual.
    QDir().mkpath(m_prog + "/UPDFTP");
    QDir().mkpath(m_prog + "/TMP");
    QDir().mkpath(serverDir());
    // An executable file has to exist at exePath; tests that need a real build copy one over it.
    writeFile(exePath(), "running build");
    veldra::G_ISUTF8(true);
    veldra::platform::setProgramFolderOverride(m_prog.toStdString() + "/");
    veldra::setExeFileNameOverride(exePath().toStdString());
    veldra::G_CUPDFOLDER(updDir().toStdString());
    veldra::setSecretStore(&store);
    veldra::online::setPublisherPublicKey(key.publicHex());
    // Every message box is recorded and answered with MB_OK at once, so no box waits for a user.
    veldra::setMessageBoxAnswerer([this](const veldra::MessageBoxRequest &r) {
        messages.push_back(r.text);
        return veldra::MB_OK;
    });
    veldra::platform::setDocumentOpener([this](const std::string &p) {
        opened.push_back(p);
        return true;
    });
}

OnlineFixture::~OnlineFixture() {
    // Clears the hooks so that the next fixture starts from the defaults.
    veldra::setMessageBoxAnswerer({});
    veldra::platform::setDocumentOpener({});
    veldra::setSecretStore(nullptr);
    veldra::setExeFileNameOverride({});
    veldra::online::setPublisherPublicKey(std::nullopt);
    veldra::platform::setProgramFolderOverride({});
}

void OnlineFixture::configureServer(int port, const QString &host) {
    const std::string ini = veldra::FN_INI("aplik.ini");
    veldra::WRITEPRIVATEPROFILESTRING("Update", "Host", host.toStdString(), ini);
    veldra::WRITEPRIVATEPROFILESTRING("Update", "Port", std::to_string(port), ini);
    veldra::WRITEPRIVATEPROFILESTRING("Update", "User", "user", ini);
    // The password goes into the fake store under the key for this host and user, not into the ini
    // file.
    store.secrets[veldra::updatePasswordKey(host.toStdString(), "user")] = kPassword;
}

void OnlineFixture::publish(const QByteArray &exe, const QString &version, bool withList,
                            bool signedIt) {
    writeFile(serverDir() + "/ver.txt", version.toUtf8());
    writeFile(serverDir() + "/veldra", exe);
    // Files left out are removed, so the same fixture can publish again without stale files.
    if (withList)
        writeFile(serverDir() + "/veldra.sfv",
                  ("; made by the test\r\nveldra " + crcHex(exe) + "\r\n").toLatin1());
    else
        QFile::remove(serverDir() + "/veldra.sfv");
    if (signedIt)
        writeFile(serverDir() + "/veldra.manifest", key.manifest(exe, version));
    else
        QFile::remove(serverDir() + "/veldra.manifest");
}
