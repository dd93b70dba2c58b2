#include "online/ftpclient.h"

#include "online/pathparts.h"
#include "platform/privatefile.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

namespace veldra {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string escaped(CURL *h, const std::string &s) {
    char *e = curl_easy_escape(h, s.c_str(), static_cast<int>(s.size()));
    std::string r = e ? e : "";
    curl_free(e);
    return r;
}

}   // namespace

struct FtpClient::Impl {
    // The handle runs its requests in a multi handle of its own, which also keeps the
    // control connection between requests.
    CURLM *m = nullptr;
    CURL *h = nullptr;
    std::string host;
    int port = 21;
    std::string user;
    std::string password;
    int timeoutMs = 2000;
    std::string lastReply;
    std::string errorText;
    // Path of the last URL: reusing it keeps the library from changing folders on its own,
    // so PWD, CWD and LIST act on the server's current folder.
    std::string urlDir;
    bool loggedIn = false;
    char errbuf[CURL_ERROR_SIZE] = {};

    std::optional<Clock::time_point> deadline;
    std::function<bool(long long, long long)> progress;
    std::function<bool()> pulse;
    Clock::time_point lastPulse;
    bool cancelled = false;

    // download sink: the file is opened only when the first bytes arrive
    std::string localPath;
    unsigned localMode = 0600;
    std::unique_ptr<platform::AtomicFile> out;
    std::string *memory = nullptr;
    long long maxBytes = -1;   // -1: no transfer limit (commands)
    long long received = 0;
    bool openFailed = false;
    bool writeFailed = false;
    bool tooLarge = false;
    std::string *listing = nullptr;

    Impl() {
        globalInit();
        reset();
    }
    ~Impl() { release(); }

    void release() {
        if (h)
            curl_easy_cleanup(h);
        if (m)
            curl_multi_cleanup(m);
        h = nullptr;
        m = nullptr;
    }

    void reset() {
        release();
        m = curl_multi_init();
        h = curl_easy_init();
        urlDir.clear();
        loggedIn = false;
    }

    static int onDebug(CURL *, curl_infotype type, char *data, size_t size, void *self) {
        if (type != CURLINFO_HEADER_IN)
            return 0;
        auto *d = static_cast<Impl *>(self);
        std::string chunk(data, size);
        // keep the final non-empty line of what the server said
        size_t end = chunk.size();
        while (end > 0) {
            while (end > 0 && (chunk[end - 1] == '\n' || chunk[end - 1] == '\r'))
                --end;
            if (end == 0)
                break;
            size_t start = chunk.rfind('\n', end - 1);
            start = start == std::string::npos ? 0 : start + 1;
            d->lastReply = chunk.substr(start, end - start);
            break;
        }
        return 0;
    }

    static size_t onData(char *ptr, size_t size, size_t n, void *self) {
        auto *d = static_cast<Impl *>(self);
        size_t len = size * n;
        d->received += static_cast<long long>(len);
        if (d->maxBytes >= 0 && d->received > d->maxBytes) {
            d->tooLarge = true;
            return 0;
        }
        if (d->listing) {
            d->listing->append(ptr, len);
            return len;
        }
        if (d->memory) {
            d->memory->append(ptr, len);
            return len;
        }
        if (!d->out) {
            d->out = std::make_unique<platform::AtomicFile>();
            if (!d->out->create(online::folderPart(d->localPath), online::namePart(d->localPath),
                                d->localMode)) {
                d->openFailed = true;
                return 0;
            }
        }
        if (!d->out->write(ptr, len)) {
            d->writeFailed = true;
            return 0;
        }
        return len;
    }

    // The pulse when one is due; false once it has asked to stop.
    bool beat() {
        if (!pulse || cancelled)
            return !cancelled;
        const auto t = Clock::now();
        if (t - lastPulse < kPulse)
            return true;
        lastPulse = t;
        cancelled = !pulse();
        return !cancelled;
    }

    static int onProgress(void *self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
        auto *d = static_cast<Impl *>(self);
        // the library's own waits (the end of a transfer, QUIT) call only this
        if (!d->beat())
            return 1;
        // a server that sends more than it announced is cut off as well
        if (total > 0 && now > total)
            return 1;
        if (d->progress &&
            !d->progress(static_cast<long long>(now), static_cast<long long>(total))) {
            d->cancelled = true;
            return 1;
        }
        return 0;
    }

    // Milliseconds left until the deadline (at least 1), or the default limit of one request.
    long remainingMs() const {
        if (!deadline)
            return static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultRequestLimit)
                    .count());
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        return left > 0 ? static_cast<long>(left) : 0;
    }

    static size_t discard(char *, size_t size, size_t n, void *) { return size * n; }

    // The request is driven here step by step rather than by curl_easy_perform, which gives
    // no callback while the name lookup runs and may wait a second between two others.
    CURLcode run() {
        if (!m || !h || curl_multi_add_handle(m, h) != CURLM_OK)
            return CURLE_FAILED_INIT;
        lastPulse = Clock::now();
        CURLcode result = CURLE_FAILED_INIT;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(m, &running) != CURLM_OK)
                break;
            bool done = false;
            int queued = 0;
            while (CURLMsg *msg = curl_multi_info_read(m, &queued))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
                    result = msg->data.result;
                    done = true;
                }
            if (done || running == 0)
                break;
            if (!beat()) {
                // taken out mid-request: the library drops the connection without waiting
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (curl_multi_poll(m, nullptr, 0, static_cast<int>(kPulse.count()), nullptr) !=
                CURLM_OK)
                break;
        }
        curl_multi_remove_handle(m, h);
        return result;
    }

    std::string baseUrl() const {
        std::string hostPart = host;
        if (hostPart.find(':') != std::string::npos && hostPart.front() != '[')
            hostPart = "[" + hostPart + "]";
        return "ftp://" + hostPart + ":" + std::to_string(port) + "/";
    }

    // One request on the (reused) control connection.
    CURLcode perform(const std::string &url, curl_slist *quote, bool nobody,
                     const char *customRequest = nullptr, bool forbidReuse = false) {
        curl_easy_reset(h);
        errbuf[0] = 0;
        cancelled = false;
        const long leftMs = remainingMs();
        if (leftMs <= 0) {
            errorText = "deadline passed";
            loggedIn = false;
            return CURLE_OPERATION_TIMEDOUT;
        }
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, leftMs);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        if (maxBytes >= 0)
            curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // A name lookup still running when the request ends is left to finish on its own
        // thread: the library would otherwise wait for it, past every limit set here (the
        // system's resolver may take minutes when no name server answers).
        curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         std::min(static_cast<long>(timeoutMs), leftMs));
        // whole seconds only: round up so a 2,000 ms setting stays 2 s
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         static_cast<long>((timeoutMs + 999) / 1000));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((timeoutMs + 999) / 1000));
        curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 0L);
        curl_easy_setopt(h, CURLOPT_FTP_USE_EPRT, 0L);
        curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Impl::onDebug);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, nobody ? &Impl::discard : &Impl::onData);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(h, CURLOPT_NOBODY, nobody ? 1L : 0L);
        if (quote)
            curl_easy_setopt(h, CURLOPT_QUOTE, quote);
        if (customRequest)
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, customRequest);
        if (forbidReuse)
            curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        CURLcode rc = run();
        if (rc == CURLE_OK)
            errorText.clear();
        else if (cancelled)
            errorText = "cancelled";
        else
            errorText = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        // After a broken connection a close must not dial the server again just to say QUIT.
        if (rc != CURLE_OK && rc != CURLE_REMOTE_ACCESS_DENIED &&
            rc != CURLE_REMOTE_FILE_NOT_FOUND && rc != CURLE_FTP_COULDNT_RETR_FILE &&
            rc != CURLE_QUOTE_ERROR)
            loggedIn = false;
        return rc;
    }

    CURLcode command(const std::string &cmd, bool forbidReuse = false) {
        curl_slist *q = curl_slist_append(nullptr, cmd.c_str());
        CURLcode rc = perform(baseUrl() + urlDir, q, true, nullptr, forbidReuse);
        curl_slist_free_all(q);
        return rc;
    }
};

FtpClient::FtpClient() : d(std::make_unique<Impl>()) {}
FtpClient::~FtpClient() = default;

void FtpClient::setHost(const std::string &host, int port) {
    d->host = host;
    d->port = port > 0 ? port : 21;
}
void FtpClient::setUser(const std::string &user) { d->user = user; }
void FtpClient::setPassword(const std::string &password) { d->password = password; }
void FtpClient::setTimeoutMs(int ms) { d->timeoutMs = ms > 0 ? ms : 2000; }
const std::string &FtpClient::host() const { return d->host; }
int FtpClient::port() const { return d->port; }
const std::string &FtpClient::user() const { return d->user; }

bool FtpClient::login() {
    d->lastReply.clear();
    d->errorText.clear();
    if (d->user.empty() || d->password.empty() || d->host.empty()) {
        d->errorText = "no user name, password or host";
        return false;
    }
    d->reset();
    curl_slist *q = curl_slist_append(nullptr, "TYPE I");
    CURLcode rc = d->perform(d->baseUrl(), q, true);
    curl_slist_free_all(q);
    if (rc != CURLE_OK) {
        d->reset();
        return false;
    }
    d->loggedIn = true;
    return true;
}

namespace {

bool refusedTransfer(CURLcode rc) {
    return rc == CURLE_REMOTE_ACCESS_DENIED        // CWD refused
           || rc == CURLE_REMOTE_FILE_NOT_FOUND    // RETR refused (550)
           || rc == CURLE_FTP_COULDNT_RETR_FILE;   // RETR refused otherwise
}

}   // namespace

void FtpClient::setDeadline(Clock::time_point deadline) { d->deadline = deadline; }

void FtpClient::setProgress(std::function<bool(long long, long long)> progress) {
    d->progress = std::move(progress);
}

void FtpClient::setPulse(std::function<bool()> pulse) { d->pulse = std::move(pulse); }

bool FtpClient::download(const std::string &folder, const std::string &file,
                         const std::string &localPath, long long maxBytes, unsigned mode) {
    std::string dir = folder.empty() ? std::string() : escaped(d->h, folder) + "/";
    std::string url = d->baseUrl() + dir + escaped(d->h, file);
    d->localPath = localPath;
    d->localMode = mode;
    d->out.reset();
    d->openFailed = d->writeFailed = d->tooLarge = false;
    d->received = 0;
    d->maxBytes = maxBytes;
    d->listing = nullptr;
    d->memory = nullptr;
    CURLcode rc = d->perform(url, nullptr, false);
    d->maxBytes = -1;
    d->urlDir = dir;
    std::unique_ptr<platform::AtomicFile> out = std::move(d->out);
    if (d->openFailed) {
        d->errorText = "cannot create " + localPath;
        return false;
    }
    if (d->writeFailed) {
        d->errorText = "cannot write " + localPath;
        return false;
    }
    if (d->tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        d->errorText = "larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    if (rc == CURLE_OK) {
        // an empty file arrives without data: it is made here
        if (!out) {
            out = std::make_unique<platform::AtomicFile>();
            if (!out->create(online::folderPart(localPath), online::namePart(localPath), mode)) {
                d->errorText = "cannot create " + localPath;
                return false;
            }
        }
        if (!out->commit()) {
            d->errorText = "cannot write " + localPath;
            return false;
        }
        return true;
    }
    if (refusedTransfer(rc) && !out) {
        // the caller judges by the local file, which was not touched
        d->errorText.clear();
        return true;
    }
    return false;   // `out` goes with its temporary file
}

bool FtpClient::download(const std::string &folder, const std::string &file, std::string &data,
                         long long maxBytes, bool *received) {
    std::string dir = folder.empty() ? std::string() : escaped(d->h, folder) + "/";
    std::string url = d->baseUrl() + dir + escaped(d->h, file);
    data.clear();
    d->tooLarge = false;
    d->received = 0;
    d->maxBytes = maxBytes;
    d->listing = nullptr;
    d->memory = &data;
    CURLcode rc = d->perform(url, nullptr, false);
    d->memory = nullptr;
    d->maxBytes = -1;
    d->urlDir = dir;
    if (received)
        *received = rc == CURLE_OK;
    if (rc == CURLE_OK)
        return true;
    data.clear();
    if (d->tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        d->errorText = "larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    if (refusedTransfer(rc)) {
        d->errorText.clear();
        return true;
    }
    return false;
}

bool FtpClient::pwd() {
    if (d->command("PWD") != CURLE_OK)
        return false;
    const std::string &r = d->lastReply;
    size_t a = r.find('"');
    size_t b = r.rfind('"');
    if (a != std::string::npos && b > a)
        d->lastReply = r.substr(a + 1, b - a - 1);
    return true;
}

bool FtpClient::cwd(const std::string &folder) { return d->command("CWD " + folder) == CURLE_OK; }

std::vector<long long> FtpClient::list(const std::string &file) {
    std::string text;
    d->listing = &text;
    d->received = 0;
    d->maxBytes = 64 * 1024;   // a listing of one file is a line or two
    std::string req = "LIST " + file;
    CURLcode rc = d->perform(d->baseUrl() + d->urlDir, nullptr, false, req.c_str());
    d->listing = nullptr;
    d->maxBytes = -1;
    if (rc != CURLE_OK)
        return {};
    return listingSizes(text);
}

std::vector<long long> FtpClient::listingSizes(const std::string &text) {
    constexpr long long kLimit = 1000000000000000LL;   // 10^15 bytes
    std::vector<long long> sizes;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // fields are separated by runs of blanks; the fifth is the size
        size_t i = 0;
        int field = 0;
        std::string fifth;
        while (i < line.size() && field < 5) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
                ++i;
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
                ++j;
            if (j > i && ++field == 5)
                fifth = line.substr(i, j - i);
            i = j;
        }
        if (fifth.empty() || fifth.size() > 15)
            continue;
        long long v = 0;
        bool digits = true;
        for (char c : fifth) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            v = v * 10 + (c - '0');
        }
        if (digits && v < kLimit)
            sizes.push_back(v);
    }
    return sizes;
}

void FtpClient::close() {
    // The server ends the connection after QUIT; the handle is renewed for the next log-in.
    if (d->loggedIn)
        d->command("QUIT", true);
    d->errorText.clear();
    d->reset();
}

std::string FtpClient::lastReply() const { return d->lastReply; }
std::string FtpClient::errorText() const { return d->errorText; }

}   // namespace veldra
