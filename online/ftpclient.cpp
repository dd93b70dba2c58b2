#include "online/ftpclient.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

namespace veldra {

namespace {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string escaped(CURL* h, const std::string& s)
{
    char* e = curl_easy_escape(h, s.c_str(), static_cast<int>(s.size()));
    std::string r = e ? e : "";
    curl_free(e);
    return r;
}

} // namespace

struct FtpClient::Impl {
    CURL* h = nullptr;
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

    // download sink: the file is opened only when the first bytes arrive
    std::string localPath;
    FILE* out = nullptr;
    bool openFailed = false;
    std::string* listing = nullptr;

    Impl() { globalInit(); reset(); }
    ~Impl() { if (h) curl_easy_cleanup(h); }

    void reset()
    {
        if (h) curl_easy_cleanup(h);
        h = curl_easy_init();
        urlDir.clear();
        loggedIn = false;
    }

    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self)
    {
        if (type != CURLINFO_HEADER_IN) return 0;
        auto* d = static_cast<Impl*>(self);
        std::string chunk(data, size);
        // keep the final non-empty line of what the server said
        size_t end = chunk.size();
        while (end > 0) {
            while (end > 0 && (chunk[end - 1] == '\n' || chunk[end - 1] == '\r')) --end;
            if (end == 0) break;
            size_t start = chunk.rfind('\n', end - 1);
            start = start == std::string::npos ? 0 : start + 1;
            d->lastReply = chunk.substr(start, end - start);
            break;
        }
        return 0;
    }

    static size_t onData(char* ptr, size_t size, size_t n, void* self)
    {
        auto* d = static_cast<Impl*>(self);
        size_t len = size * n;
        if (d->listing) {
            d->listing->append(ptr, len);
            return len;
        }
        if (!d->out) {
            d->out = std::fopen(d->localPath.c_str(), "wb");
            if (!d->out) {
                d->openFailed = true;
                return 0;
            }
        }
        return std::fwrite(ptr, 1, len, d->out);
    }

    static size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

    std::string baseUrl() const
    {
        std::string hostPart = host;
        if (hostPart.find(':') != std::string::npos && hostPart.front() != '[')
            hostPart = "[" + hostPart + "]";
        return "ftp://" + hostPart + ":" + std::to_string(port) + "/";
    }

    // One request on the (reused) control connection.
    CURLcode perform(const std::string& url, curl_slist* quote, bool nobody,
                     const char* customRequest = nullptr, bool forbidReuse = false)
    {
        curl_easy_reset(h);
        errbuf[0] = 0;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
        // whole seconds only: round up so a 2,000 ms setting stays 2 s
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((timeoutMs + 999) / 1000));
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
        if (quote) curl_easy_setopt(h, CURLOPT_QUOTE, quote);
        if (customRequest) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, customRequest);
        if (forbidReuse) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        CURLcode rc = curl_easy_perform(h);
        if (rc == CURLE_OK)
            errorText.clear();
        else
            errorText = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        // After a broken connection a close must not dial the server again just to say QUIT.
        if (rc != CURLE_OK && rc != CURLE_REMOTE_ACCESS_DENIED && rc != CURLE_REMOTE_FILE_NOT_FOUND &&
            rc != CURLE_FTP_COULDNT_RETR_FILE && rc != CURLE_QUOTE_ERROR)
            loggedIn = false;
        return rc;
    }

    CURLcode command(const std::string& cmd, bool forbidReuse = false)
    {
        curl_slist* q = curl_slist_append(nullptr, cmd.c_str());
        CURLcode rc = perform(baseUrl() + urlDir, q, true, nullptr, forbidReuse);
        curl_slist_free_all(q);
        return rc;
    }
};

FtpClient::FtpClient() : d(std::make_unique<Impl>()) {}
FtpClient::~FtpClient() = default;

void FtpClient::setHost(const std::string& host, int port)
{
    d->host = host;
    d->port = port > 0 ? port : 21;
}
void FtpClient::setUser(const std::string& user) { d->user = user; }
void FtpClient::setPassword(const std::string& password) { d->password = password; }
void FtpClient::setTimeoutMs(int ms) { d->timeoutMs = ms > 0 ? ms : 2000; }
const std::string& FtpClient::host() const { return d->host; }
int FtpClient::port() const { return d->port; }
const std::string& FtpClient::user() const { return d->user; }

bool FtpClient::login()
{
    d->lastReply.clear();
    d->errorText.clear();
    if (d->user.empty() || d->password.empty() || d->host.empty()) {
        d->errorText = "no user name, password or host";
        return false;
    }
    d->reset();
    curl_slist* q = curl_slist_append(nullptr, "TYPE I");
    CURLcode rc = d->perform(d->baseUrl(), q, true);
    curl_slist_free_all(q);
    if (rc != CURLE_OK) {
        d->reset();
        return false;
    }
    d->loggedIn = true;
    return true;
}

bool FtpClient::download(const std::string& folder, const std::string& file, const std::string& localPath)
{
    std::string dir = folder.empty() ? std::string() : escaped(d->h, folder) + "/";
    std::string url = d->baseUrl() + dir + escaped(d->h, file);
    d->localPath = localPath;
    d->out = nullptr;
    d->openFailed = false;
    d->listing = nullptr;
    CURLcode rc = d->perform(url, nullptr, false);
    bool writeFailed = false;
    if (d->out) {
        writeFailed = std::fclose(d->out) != 0;
        d->out = nullptr;
    }
    d->urlDir = dir;
    if (d->openFailed) {
        d->errorText = "cannot create " + localPath;
        return false;
    }
    if (writeFailed) {
        d->errorText = "cannot write " + localPath;
        return false;
    }
    switch (rc) {
    case CURLE_OK:
        return true;
    case CURLE_REMOTE_ACCESS_DENIED:      // CWD refused
    case CURLE_REMOTE_FILE_NOT_FOUND:     // RETR refused (550)
    case CURLE_FTP_COULDNT_RETR_FILE:     // RETR refused otherwise
        // the caller judges by the local file, which was not touched
        d->errorText.clear();
        return true;
    default:
        return false;
    }
}

bool FtpClient::pwd()
{
    if (d->command("PWD") != CURLE_OK) return false;
    const std::string& r = d->lastReply;
    size_t a = r.find('"');
    size_t b = r.rfind('"');
    if (a != std::string::npos && b > a) d->lastReply = r.substr(a + 1, b - a - 1);
    return true;
}

bool FtpClient::cwd(const std::string& folder)
{
    return d->command("CWD " + folder) == CURLE_OK;
}

std::vector<long long> FtpClient::list(const std::string& file)
{
    std::string text;
    d->listing = &text;
    std::string req = "LIST " + file;
    CURLcode rc = d->perform(d->baseUrl() + d->urlDir, nullptr, false, req.c_str());
    d->listing = nullptr;
    std::vector<long long> sizes;
    if (rc != CURLE_OK) return sizes;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // fields are separated by runs of blanks; the fifth is the size
        std::vector<std::string> fields;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
            if (j > i) fields.push_back(line.substr(i, j - i));
            i = j;
        }
        if (fields.size() < 5) continue;
        try {
            sizes.push_back(std::stoll(fields[4]));
        } catch (...) {
            sizes.push_back(0);
        }
    }
    return sizes;
}

void FtpClient::close()
{
    // The server ends the connection after QUIT; the handle is renewed for the next log-in.
    if (d->loggedIn) d->command("QUIT", true);
    d->errorText.clear();
    d->reset();
}

std::string FtpClient::lastReply() const { return d->lastReply; }
std::string FtpClient::errorText() const { return d->errorText; }

} // namespace veldra
