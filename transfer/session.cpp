#include "transfer/session.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace veldra::transfer {

std::string base64NoPad(const unsigned char *data, std::size_t size) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < size; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < size) {
        unsigned v = data[i] << 16;
        if (i + 1 < size)
            v |= data[i + 1] << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (i + 1 < size)
            out += alphabet[(v >> 6) & 63];
    }
    return out;
}

namespace {

// The host key algorithms to offer so that the server presents the pinned type.
const char *algorithmsFor(const std::string &keyType) {
    if (keyType == "ssh-rsa" || keyType.rfind("rsa-sha2-", 0) == 0)
        return "rsa-sha2-512,rsa-sha2-256,ssh-rsa";
    if (keyType == "ssh-ed25519")
        return "ssh-ed25519";
    if (keyType == "ecdsa-sha2-nistp256")
        return "ecdsa-sha2-nistp256";
    if (keyType == "ecdsa-sha2-nistp384")
        return "ecdsa-sha2-nistp384";
    if (keyType == "ecdsa-sha2-nistp521")
        return "ecdsa-sha2-nistp521";
    return nullptr;
}

bool sameKeyType(const std::string &pinned, const char *presented) {
    if (!presented)
        return false;
    if (pinned.rfind("rsa-sha2-", 0) == 0)
        return std::strcmp(presented, "ssh-rsa") == 0;
    return pinned == presented;
}

bool checkPin(ssh_session s, const HostKeyPin &pin, std::string &error) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK || !key) {
        error = "the server sent no host key";
        return false;
    }
    bool ok = true;
    if (!pin.keyType.empty() &&
        !sameKeyType(pin.keyType, ssh_key_type_to_char(ssh_key_type(key)))) {
        error = "the server's host key is not of the pinned type " + pin.keyType;
        ok = false;
    }
    unsigned char *hash = nullptr;
    std::size_t len = 0;
    if (ok && ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0) {
        error = "cannot hash the server's host key";
        ok = false;
    }
    if (ok) {
        const std::string got = base64NoPad(hash, len);
        if (got != pin.sha256) {
            error = "host key mismatch: the server presented SHA256:" + got;
            ok = false;
        }
    }
    if (hash)
        ssh_clean_pubkey_hash(&hash);
    ssh_key_free(key);
    return ok;
}

bool authenticate(ssh_session s, const SessionUrl &url, std::string &error) {
    std::string password = url.password;
    bool hasPassword = url.hasPassword;
    if (!hasPassword) {
        if (const char *env = std::getenv("VELDRA_SSH_PASSWORD")) {
            password = env;
            hasPassword = true;
        }
    }
    int rc = SSH_AUTH_DENIED;
    if (hasPassword) {
        rc = ssh_userauth_password(s, nullptr, password.c_str());
    } else if (const char *keyFile = std::getenv("VELDRA_SSH_IDENTITY"); keyFile && *keyFile) {
        ssh_key key = nullptr;
        if (ssh_pki_import_privkey_file(keyFile, nullptr, nullptr, nullptr, &key) != SSH_OK) {
            error = std::string("cannot read the key file ") + keyFile;
            return false;
        }
        rc = ssh_userauth_publickey(s, nullptr, key);
        ssh_key_free(key);
    } else {
        rc = ssh_userauth_publickey_auto(s, nullptr, nullptr);
    }
    if (rc != SSH_AUTH_SUCCESS) {
        error = "authentication failed";
        return false;
    }
    return true;
}

std::string baseName(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The part file being written, for the signal handler; empty when there is none.
char g_partFile[PATH_MAX + 16];
volatile std::sig_atomic_t g_partFileSet = 0;

void setPartFile(const std::string &path) {
    g_partFileSet = 0;
    if (path.size() >= sizeof g_partFile)
        return;
    std::memcpy(g_partFile, path.c_str(), path.size() + 1);
    g_partFileSet = 1;
}

extern "C" void removePartFileAndDie(int sig) {
    if (g_partFileSet)
        ::unlink(g_partFile);
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

bool isFolder(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}   // namespace

void removePartFileOnSignals() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGALRM})
        std::signal(sig, removePartFileAndDie);
}

bool endAfter(long long ms) {
    itimerval t{};
    t.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    t.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
    return ms > 0 && ::setitimer(ITIMER_REAL, &t, nullptr) == 0;
}

bool writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

std::string Session::sftpError() const {
    switch (sftp_get_error(m_sftp)) {
    case SSH_FX_NO_SUCH_FILE:
        return "no such file or folder";
    case SSH_FX_PERMISSION_DENIED:
        return "permission denied";
    case SSH_FX_NO_SUCH_PATH:
        return "no such path";
    default:
        return ssh_get_error(m_ssh);
    }
}

bool Session::open(const SessionUrl &url, long timeoutSeconds, const std::optional<HostKeyPin> &pin,
                   std::string &error) {
    close();
    m_ssh = ssh_new();
    if (!m_ssh) {
        error = "out of memory";
        return false;
    }
    unsigned int port = static_cast<unsigned int>(url.port);
    long timeout = timeoutSeconds > 0 ? timeoutSeconds : 15;
    bool no = false;
    ssh_options_set(m_ssh, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(m_ssh, SSH_OPTIONS_HOST, url.host.c_str());
    ssh_options_set(m_ssh, SSH_OPTIONS_PORT, &port);
    ssh_options_set(m_ssh, SSH_OPTIONS_USER, url.user.c_str());
    ssh_options_set(m_ssh, SSH_OPTIONS_TIMEOUT, &timeout);
    if (pin && !pin->keyType.empty()) {
        const char *algorithms = algorithmsFor(pin->keyType);
        if (!algorithms || ssh_options_set(m_ssh, SSH_OPTIONS_HOSTKEYS, algorithms) != SSH_OK) {
            error = "unsupported host key type " + pin->keyType;
            close();
            return false;
        }
    }
    if (ssh_connect(m_ssh) != SSH_OK) {
        error = std::string("cannot connect: ") + ssh_get_error(m_ssh);
        close();
        return false;
    }
    if (pin) {
        if (!checkPin(m_ssh, *pin, error)) {
            close();
            return false;
        }
    } else if (ssh_session_is_known_server(m_ssh) != SSH_KNOWN_HOSTS_OK) {
        error = "the server's host key is not known and no -hostkey was given";
        close();
        return false;
    }
    if (!authenticate(m_ssh, url, error)) {
        close();
        return false;
    }
    m_sftp = sftp_new(m_ssh);
    if (!m_sftp || sftp_init(m_sftp) != SSH_OK) {
        error = std::string("cannot start SFTP: ") + ssh_get_error(m_ssh);
        close();
        return false;
    }
    char *cwd = sftp_canonicalize_path(m_sftp, ".");
    m_cwd = cwd ? cwd : "/";
    ssh_string_free_char(cwd);
    return true;
}

void Session::close() {
    if (m_sftp) {
        sftp_free(m_sftp);
        m_sftp = nullptr;
    }
    if (m_ssh) {
        if (ssh_is_connected(m_ssh))
            ssh_disconnect(m_ssh);
        ssh_free(m_ssh);
        m_ssh = nullptr;
    }
    m_cwd.clear();
}

std::string Session::resolve(const std::string &path) const {
    if (path.empty())
        return m_cwd;
    if (path.front() == '/')
        return path;
    return m_cwd == "/" ? "/" + path : m_cwd + "/" + path;
}

bool Session::list(const std::string &path, std::string &folder, std::vector<RemoteEntry> &entries,
                   std::string &error) {
    entries.clear();
    folder = resolve(path);
    sftp_dir dir = sftp_opendir(m_sftp, folder.c_str());
    if (!dir) {
        error = folder + ": " + sftpError();
        return false;
    }
    bool tooMany = false;
    while (sftp_attributes a = sftp_readdir(m_sftp, dir)) {
        if (entries.size() >= kMaxListedEntries) {
            sftp_attributes_free(a);
            tooMany = true;
            break;
        }
        const std::string name = a->name ? a->name : "";
        if (name != "." && name != "..") {
            RemoteEntry e;
            e.name = name;
            e.type = a->type == SSH_FILEXFER_TYPE_REGULAR     ? '-'
                     : a->type == SSH_FILEXFER_TYPE_DIRECTORY ? 'd'
                     : a->type == SSH_FILEXFER_TYPE_SYMLINK   ? 'l'
                                                              : '?';
            e.size = a->size;
            e.mtime = a->mtime;
            e.permissions = a->permissions & 0777;
            entries.push_back(std::move(e));
        }
        sftp_attributes_free(a);
    }
    const bool ok = !tooMany && sftp_dir_eof(dir) == 1;
    if (tooMany) {
        error = folder + ": more than " + std::to_string(kMaxListedEntries) + " entries";
        entries.clear();
    } else if (!ok) {
        error = folder + ": " + sftpError();
    }
    sftp_closedir(dir);
    return ok;
}

bool Session::changeFolder(const std::string &path, std::string &error) {
    const std::string target = resolve(path);
    char *real = sftp_canonicalize_path(m_sftp, target.c_str());
    if (!real) {
        error = target + ": " + sftpError();
        return false;
    }
    std::string canonical = real;
    ssh_string_free_char(real);
    sftp_attributes a = sftp_stat(m_sftp, canonical.c_str());
    const bool folder = a && a->type == SSH_FILEXFER_TYPE_DIRECTORY;
    if (a)
        sftp_attributes_free(a);
    if (!folder) {
        error = target + ": not a folder";
        return false;
    }
    m_cwd = canonical;
    return true;
}

bool Session::download(const std::string &remoteName, const std::string &local, bool preserveTime,
                       std::uint64_t maxBytes, std::string &remotePath, std::string &localPath,
                       std::string &error) {
    remotePath = resolve(remoteName);
    const std::string name = baseName(remotePath);
    if (name.empty() || name == "." || name == "..") {
        error = remotePath + ": not a file name";
        return false;
    }
    if (!local.empty() && local.back() == '/')
        localPath = local + name;
    else if (isFolder(local))
        localPath = local + "/" + name;
    else
        localPath = local.empty() ? name : local;

    sftp_attributes st = sftp_stat(m_sftp, remotePath.c_str());
    if (!st) {
        error = remotePath + ": " + sftpError();
        return false;
    }
    const bool regular = st->type == SSH_FILEXFER_TYPE_REGULAR;
    const std::uint64_t size = st->size;
    const std::int64_t mtime = st->mtime;
    const unsigned mode = st->permissions & 0755;
    sftp_attributes_free(st);
    if (!regular) {
        error = remotePath + ": not a regular file";
        return false;
    }
    if (size > maxBytes) {
        error = remotePath + ": larger than the " + std::to_string(maxBytes) + " bytes announced";
        return false;
    }
    sftp_file in = sftp_open(m_sftp, remotePath.c_str(), O_RDONLY, 0);
    if (!in) {
        error = remotePath + ": " + sftpError();
        return false;
    }
    // A new private file beside the target, renamed over it only when complete: the target
    // never holds part of a download, and no link planted at a name of ours is followed.
    std::string temp = localPath + ".partXXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = localPath + ": " + std::strerror(errno);
        sftp_close(in);
        return false;
    }
    setPartFile(temp);
    std::uint64_t total = 0;
    bool ok = true;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        const ssize_t n = sftp_read(in, buf.data(), buf.size());
        if (n == 0)
            break;
        if (n < 0) {
            error = remotePath + ": " + sftpError();
            ok = false;
            break;
        }
        if (!writeAll(fd, buf.data(), std::size_t(n))) {
            error = localPath + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        total += std::uint64_t(n);
        if (total > size) {
            error = remotePath + ": the file changed during the transfer";
            ok = false;
            break;
        }
    }
    sftp_close(in);
    if (ok && total < size) {
        error = remotePath + ": the file changed during the transfer";
        ok = false;
    }
    if (ok) {
        timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_NOW;
        times[1].tv_sec = preserveTime ? mtime : 0;
        times[1].tv_nsec = preserveTime ? 0 : UTIME_NOW;
        ok = ::fchmod(fd, mode | 0600) == 0 && ::fsync(fd) == 0 && ::futimens(fd, times) == 0;
        if (!ok)
            error = localPath + ": " + std::strerror(errno);
    }
    if (::close(fd) != 0 && ok) {
        error = localPath + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), localPath.c_str()) != 0) {
        error = localPath + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temp.c_str());
    setPartFile({});
    return ok;
}

}   // namespace veldra::transfer
