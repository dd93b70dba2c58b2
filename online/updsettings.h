#pragma once
// Where the update server's settings live: host, port and user name in aplik.ini
// (section [Update], keys Host, Port, User), the password in the desktop's secret store.

#include <optional>
#include <string>

namespace veldra {

struct UpdateServerSettings {
    std::string host;
    int port = 21;
    std::string user;
    std::string password;
};

// The secret store, replaceable so tests can run without a desktop session.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<std::string> readSecret(const std::string &key) = 0;
    virtual bool writeSecret(const std::string &key, const std::string &secret) = 0;
    virtual bool deleteSecret(const std::string &key) = 0;
};

// Service name under which the password is kept in the secret store.
inline constexpr const char *kUpdateSecretService = "veldra-update";

// The desktop's secret store (Secret Service through QtKeychain).
SecretStore &desktopSecretStore();
// Replaces the store used by the update client; nullptr restores the desktop store.
void setSecretStore(SecretStore *store);
SecretStore &secretStore();

// Key of the update password for a host and user name: "<user>@<host>".
std::string updatePasswordKey(const std::string &host, const std::string &user);

// Reads the three settings; the password is empty when the store holds none.
// Without withPassword the secret store is not asked.
UpdateServerSettings updateServerSettings(bool withPassword = true);
// Stores the password for the configured host and user.
bool storeUpdatePassword(const std::string &password);

}   // namespace veldra
