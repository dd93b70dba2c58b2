#include "online/updsettings.h"

#include "base/ini.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace veldra {

namespace {

constexpr const char *kIniFile = "aplik.ini";
constexpr const char *kSection = "Update";
// A secret store that does not answer must not hold up the start.
constexpr std::chrono::milliseconds kStoreWait{5000};

// The answer to one request, shared between the asking thread and the store's thread: a
// request given up at its deadline may still be answered later.
struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    std::string value;
};

// Every keychain job runs on one thread of its own that lives as long as the process. The
// store's connection delivers its answers to the thread that first used it: a job started on
// the start-up worker (which ends) or on two threads in turn would wait forever, or worse.
class StoreThread {
public:
    // The thread starts with the first request; it needs the application object.
    static StoreThread *instance() {
        static std::mutex mutex;
        static StoreThread *thread = nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        if (!thread && QCoreApplication::instance())
            thread = new StoreThread;   // never ended: it serves until the process ends
        return thread;
    }

    // Runs makeJob on the store's thread and waits for the job's end, at most kStoreWait.
    // The window's thread keeps painting meanwhile.
    template <typename MakeJob>
    std::optional<std::string> run(MakeJob makeJob) {
        auto answer = std::make_shared<Answer>();
        QMetaObject::invokeMethod(
            m_context,
            [answer, makeJob] {
                QKeychain::Job *job = makeJob();
                job->setAutoDelete(true);
                QObject::connect(job, &QKeychain::Job::finished, [answer](QKeychain::Job *j) {
                    std::lock_guard<std::mutex> lock(answer->mutex);
                    answer->done = true;
                    answer->ok = j->error() == QKeychain::NoError;
                    if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(j);
                        read && answer->ok)
                        answer->value = read->textData().toStdString();
                    answer->cv.notify_all();
                });
                job->start();
            },
            Qt::QueuedConnection);
        return wait(*answer);
    }

private:
    StoreThread() {
        m_thread.setObjectName("veldra-secret-store");
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }

    static std::optional<std::string> wait(Answer &answer) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + kStoreWait;
        QCoreApplication *app = QCoreApplication::instance();
        const bool windowThread = app && QThread::currentThread() == app->thread();
        std::unique_lock<std::mutex> lock(answer.mutex);
        while (!answer.done && Clock::now() < deadline) {
            const auto until =
                windowThread ? std::min(deadline, Clock::now() + std::chrono::milliseconds(50))
                             : deadline;
            if (answer.cv.wait_until(lock, until, [&] { return answer.done; }))
                break;
            if (windowThread) {
                lock.unlock();
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                lock.lock();
            }
        }
        if (!answer.done || !answer.ok)
            return std::nullopt;
        return answer.value;
    }

    QThread m_thread;
    QObject *m_context = nullptr;
};

template <typename Job>
Job *newJob(const std::string &key) {
    auto *job = new Job(QString::fromLatin1(kUpdateSecretService));
    job->setInsecureFallback(false);
    job->setKey(QString::fromUtf8(key.c_str()));
    return job;
}

class DesktopSecretStore : public SecretStore {
public:
    std::optional<std::string> readSecret(const std::string &key) override {
        StoreThread *t = StoreThread::instance();
        if (!t)
            return std::nullopt;
        return t->run([key] { return newJob<QKeychain::ReadPasswordJob>(key); });
    }
    bool writeSecret(const std::string &key, const std::string &secret) override {
        StoreThread *t = StoreThread::instance();
        return t && t->run([key, secret] {
                         auto *job = newJob<QKeychain::WritePasswordJob>(key);
                         job->setTextData(QString::fromUtf8(secret.c_str()));
                         return job;
                     }).has_value();
    }
    bool deleteSecret(const std::string &key) override {
        StoreThread *t = StoreThread::instance();
        return t && t->run([key] { return newJob<QKeychain::DeletePasswordJob>(key); }).has_value();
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
