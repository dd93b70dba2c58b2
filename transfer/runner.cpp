/*
 * Runs a transfer script against one SSH session and records what happened in a log. transferMain
 * reads the /script, /log and /timelimit switches, sets up signal handling and an optional
 * deadline, reads the script and hands it to runScript. runScript feeds each parsed Command to a
 * Runner, which owns the Session and reports listings and downloads to the shared SessionLog. The
 * first failing command stops the script, and its message, prefixed with the script line, goes to
 * stderr and the log. The log file is written at the end whether the script succeeded or not.
 */
#include "transfer/runner.h"

#include "transfer/script.h"
#include "transfer/session.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace veldra::transfer {

namespace {

// Each char is cast to unsigned char before tolower, because passing a negative value to tolower
// is undefined.
std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// rfind starting at position 0 can match only at the start of the string.
bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

class Runner {
public:
    explicit Runner(SessionLog &log) : m_log(log) {}

    // False on failure, with `m_error` set; `m_exit` after an exit command.
    bool run(const Command &c) {
        // Only the verb and option words are compared case-insensitively; paths and URLs keep
        // their case. An empty first word is reported as an open quote.
        const std::string verb = lower(c.words[0]);
        if (verb.empty())
            return fail("a quote is left open");
        if (verb == "option")
            return option(c);
        if (verb == "open")
            return open(c);
        if (verb == "close") {
            m_session.close();
            return true;
        }
        if (verb == "exit") {
            m_exit = true;
            return true;
        }
        if (verb == "ls" || verb == "cd" || verb == "get") {
            if (!m_session.isOpen())
                return fail(verb + ": no session is open");
            if (verb == "ls")
                return ls(c);
            if (verb == "cd")
                return c.words.size() == 2 ? m_session.changeFolder(c.words[1], m_error) || fail()
                                           : fail("cd takes one folder");
            return get(c);
        }
        return fail("unknown command " + c.words[0]);
    }

    bool exited() const { return m_exit; }
    const std::string &error() const { return m_error; }

private:
    // An empty message keeps whatever error a Session call has already written into m_error.
    bool fail(const std::string &message = {}) {
        if (!message.empty())
            m_error = message;
        return false;
    }

    // Accepts only the listed name/value pairs, case-insensitively, and none of them changes
    // anything. "option batch abort" succeeds; "option transfer ascii" fails.
    bool option(const Command &c) {
        if (c.words.size() != 3)
            return fail("option takes a name and a value");
        const std::string name = lower(c.words[1]), value = lower(c.words[2]);
        // Scripts run unattended: every option value keeps the program from asking anything.
        if ((name == "batch" && (value == "on" || value == "abort" || value == "off")) ||
            (name == "confirm" && (value == "on" || value == "off")) ||
            (name == "transfer" && value == "binary"))
            return true;
        return fail("unsupported option " + c.words[1] + " " + c.words[2]);
    }

    bool open(const Command &c) {
        if (m_session.isOpen())
            return fail("a session is already open");
        std::string url;
        long timeout = 15;
        std::optional<HostKeyPin> pin;
        for (std::size_t i = 1; i < c.words.size(); ++i) {
            const std::string &w = c.words[i];
            if (startsWith(w, "-timeout=")) {
                const std::string v = w.substr(9);
                // The value must be 1 to 6 digits, so std::stol cannot overflow (at most 999999).
                // "-timeout=0" is accepted.
                if (v.empty() || v.size() > 6 ||
                    v.find_first_not_of("0123456789") != std::string::npos)
                    return fail("bad -timeout value");
                timeout = std::stol(v);
            } else if (startsWith(w, "-hostkey=")) {
                HostKeyPin p;
                if (!parseHostKeyPin(w.substr(9), p))
                    return fail("bad -hostkey value");
                pin = p;
            } else if (!w.empty() && w[0] == '-') {
                // The switch is named without its value: "-rawsettings=x" is reported as
                // "-rawsettings".
                return fail("unsupported switch " + w.substr(0, w.find('=')));
            } else if (url.empty()) {
                url = w;
            } else {
                return fail("open takes one session");
            }
        }
        SessionUrl target;
        // An empty or malformed URL is rejected here, with the parser's own message.
        if (!parseSessionUrl(url, target))
            return fail(target.error);
        // Set before connecting, so the log names the session even when open fails.
        m_log.setSessionName(target.user + "@" + target.host);
        return m_session.open(target, timeout, pin, m_error);
    }

    bool ls(const Command &c) {
        if (c.words.size() > 2)
            return fail("ls takes at most one folder");
        std::string folder;
        std::vector<RemoteEntry> entries;
        // An empty folder asks the session for its current folder, and `folder` receives the
        // listed path. The listing is logged whether or not it succeeded.
        const bool ok = m_session.list(c.words.size() == 2 ? c.words[1] : std::string(), folder,
                                       entries, m_error);
        m_log.listing(folder, entries, ok, m_error);
        return ok;
    }

    bool get(const Command &c) {
        bool preserve = false;
        std::uint64_t maxBytes = UINT64_MAX;
        std::vector<std::string> args;
        for (std::size_t i = 1; i < c.words.size(); ++i) {
            if (c.words[i] == "-preservetime") {
                preserve = true;
            } else if (startsWith(c.words[i], "-maxsize=")) {
                const std::string v = c.words[i].substr(9);
                // At most 18 digits keeps std::stoull below 2^64. Without the switch, UINT64_MAX
                // leaves the size unlimited.
                if (v.empty() || v.size() > 18 ||
                    v.find_first_not_of("0123456789") != std::string::npos)
                    return fail("bad -maxsize value");
                maxBytes = std::stoull(v);
            } else if (!c.words[i].empty() && c.words[i][0] == '-') {
                return fail("unsupported switch " + c.words[i]);
            } else {
                args.push_back(c.words[i]);
            }
        }
        if (args.empty() || args.size() > 2)
            return fail("get takes a file and a local folder");
        std::string remote, local;
        // With only a remote file given, the download goes to "./".
        const bool ok = m_session.download(args[0], args.size() == 2 ? args[1] : "./", preserve,
                                           maxBytes, remote, local, m_error);
        m_log.download(remote, local, ok, m_error);
        return ok;
    }

    SessionLog &m_log;
    Session m_session;
    std::string m_error;
    bool m_exit = false;
};

// Reads the whole file in binary mode. Only bad() counts as a read error, since reaching end of
// file is expected.
bool readFile(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return !in.bad();
}

// The log is created afresh and never written through a link planted at its name.
bool writeLog(const std::string &path, const std::string &text) {
    ::unlink(path.c_str());
    // unlink first lets O_EXCL succeed over an old log. O_EXCL with O_NOFOLLOW then fails if
    // anything, a link included, appears at the name after the unlink. A close error also counts
    // as failure.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, text.data(), text.size());
    return ::close(fd) == 0 && written;
}

// `suffix` must be given in lower case, because only `s` is lowered.
bool endsWithNoCase(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

}   // namespace

// Stops at the first failing command and returns false. An exit command ends the loop with true,
// so later lines are never run.
bool runScript(const std::string &scriptText, SessionLog &log, std::ostream &err) {
    Runner runner(log);
    for (const Command &c : parseScript(scriptText)) {
        if (!runner.run(c)) {
            const std::string message = "line " + std::to_string(c.line) + ": " + runner.error();
            err << message << '\n';
            log.failure(message);
            return false;
        }
        if (runner.exited())
            break;
    }
    return true;
}

int transferMain(int argc, char **argv) {
    const std::string usage =
        std::string("usage: ") + argv[0] + " /script=<file> [/log=<file>] [/timelimit=<ms>]\n";
    std::string script, logPath;
    long long timeLimitMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Switch names match in any case, but values keep theirs: "/SCRIPT=Run.txt" gives
        // "Run.txt". A repeated switch overwrites the earlier value.
        if (startsWith(lower(a), "/script=")) {
            script = a.substr(8);
        } else if (startsWith(lower(a), "/log=")) {
            logPath = a.substr(5);
        } else if (startsWith(lower(a), "/timelimit=")) {
            const std::string v = a.substr(11);
            // 1 to 9 digits and not zero, so the limit is 1 to 999999999 ms, and std::stoll cannot
            // overflow.
            if (v.empty() || v.size() > 9 ||
                v.find_first_not_of("0123456789") != std::string::npos || std::stoll(v) == 0) {
                std::cerr << "bad /timelimit value\n" << usage;
                return 1;
            }
            timeLimitMs = std::stoll(v);
        } else {
            std::cerr << "unknown argument " << a << "\n" << usage;
            return 1;
        }
    }
    if (script.empty()) {
        std::cerr << usage;
        return 1;
    }
    // Installed before any download can start.
    removePartFileOnSignals();
    // The caller's deadline holds even when nobody is left to enforce it.
    if (timeLimitMs > 0 && !endAfter(timeLimitMs)) {
        std::cerr << "cannot set the time limit: " << std::strerror(errno) << '\n';
        return 1;
    }
    // The log is stamped with the start time in seconds.
    SessionLog log(static_cast<std::int64_t>(std::time(nullptr)));
    std::string text;
    bool ok = readFile(script, text);
    if (!ok) {
        const std::string message = "cannot read the script " + script;
        std::cerr << message << '\n';
        log.failure(message);
    } else {
        ok = runScript(text, log, std::cerr);
    }
    // The log is written even when the script failed. A log that cannot be written turns the exit
    // code into 1. Its format follows whether the path ends in ".xml", in any case.
    if (!logPath.empty() && !writeLog(logPath, log.document(endsWithNoCase(logPath, ".xml")))) {
        std::cerr << "cannot write the log " << logPath << ": " << std::strerror(errno) << '\n';
        ok = false;
    }
    return ok ? 0 : 1;
}

}   // namespace veldra::transfer
