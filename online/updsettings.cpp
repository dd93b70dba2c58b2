#include "online/updsettings.h"

#include "base/ini.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace veldra {

namespace {

constexpr const char *kIniFile = "aplik.ini";
constexpr const char *kSection = "Update";
// A secret store that does not answer must not hold up the start.
constexpr int kStoreWaitMs = 5000;

// Runs a keychain job to its end (or the wait limit) on a local event loop.
template <typename Job, typename Done>
bool runJob(Job *job, Done onDone) {
    if (!QCoreApplication::instance()) {
        delete job;
        return false;
    }
    auto finished = std::make_shared<bool>(false);
    auto ok = std::make_shared<bool>(false);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&, finished, ok](QKeychain::Job *j) {
        *finished = true;
        *ok = j->error() == QKeychain::NoError;
        if (*ok)
            onDone(static_cast<Job *>(j));
        loop.quit();
    });
    job->setAutoDelete(true);
    QTimer::singleShot(kStoreWaitMs, &loop, &QEventLoop::quit);
    job->start();
    if (!*finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return *ok;
}

class DesktopSecretStore : public SecretStore {
public:
    std::optional<std::string> readSecret(const std::string &key) override {
        auto *job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kUpdateSecretService));
        job->setInsecureFallback(false);
        job->setKey(QString::fromUtf8(key.c_str()));
        std::optional<std::string> value;
        runJob(job, [&](QKeychain::ReadPasswordJob *j) { value = j->textData().toStdString(); });
        return value;
    }
    bool writeSecret(const std::string &key, const std::string &secret) override {
        auto *job = new QKeychain::WritePasswordJob(QString::fromLatin1(kUpdateSecretService));
        job->setInsecureFallback(false);
        job->setKey(QString::fromUtf8(key.c_str()));
        job->setTextData(QString::fromUtf8(secret.c_str()));
        return runJob(job, [](QKeychain::WritePasswordJob *) {});
    }
    bool deleteSecret(const std::string &key) override {
        auto *job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kUpdateSecretService));
        job->setInsecureFallback(false);
        job->setKey(QString::fromUtf8(key.c_str()));
        return runJob(job, [](QKeychain::DeletePasswordJob *) {});
    }
};

SecretStore *g_store = nullptr;

std::string iniValue(const char *key) {
    return GETPRIVATEPROFILESTRING(kSection, Value(std::string(key)), Value(std::string()),
                                   FN_INI(kIniFile));
}

}   // namespace

SecretStore &desktopSecretStore() {
    static DesktopSecretStore store;
    return store;
}

void setSecretStore(SecretStore *store) { g_store = store; }

SecretStore &secretStore() { return g_store ? *g_store : desktopSecretStore(); }

std::string updatePasswordKey(const std::string &host, const std::string &user) {
    return user + "@" + host;
}

UpdateServerSettings updateServerSettings(bool withPassword) {
    UpdateServerSettings s;
    s.host = iniValue("Host");
    s.user = iniValue("User");
    std::string port = iniValue("Port");
    if (!port.empty()) {
        try {
            int p = std::stoi(port);
            if (p > 0 && p < 65536)
                s.port = p;
        } catch (...) {}
    }
    // Without a host or user there is nothing to log in to: the store is not asked.
    if (withPassword && !s.host.empty() && !s.user.empty())
        s.password =
            secretStore().readSecret(updatePasswordKey(s.host, s.user)).value_or(std::string());
    return s;
}

bool storeUpdatePassword(const std::string &password) {
    std::string host = iniValue("Host");
    std::string user = iniValue("User");
    if (host.empty() || user.empty())
        return false;
    return secretStore().writeSecret(updatePasswordKey(host, user), password);
}

}   // namespace veldra
