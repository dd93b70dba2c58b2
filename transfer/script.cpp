#include "transfer/script.h"

#include <cctype>

namespace veldra::transfer {

std::vector<std::string> splitWords(const std::string &line, bool *ok) {
    std::vector<std::string> words;
    std::string cur;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            inWord = true;
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                cur += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(std::move(cur));
            cur.clear();
            inWord = false;
        } else {
            cur += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(cur));
    if (ok)
        *ok = !quoted;
    return words;
}

std::vector<Command> parseScript(const std::string &text) {
    std::vector<Command> commands;
    std::size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        bool ok = true;
        std::vector<std::string> words = splitWords(line, &ok);
        if (!ok)
            words.insert(words.begin(), std::string());
        commands.push_back({lineNo, std::move(words)});
    }
    return commands;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool percentDecode(const std::string &in, std::string &out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size())
            return false;
        const int hi = hexDigit(in[i + 1]), lo = hexDigit(in[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool startsWithNoCase(const std::string &s, const std::string &prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

}   // namespace

bool parseSessionUrl(const std::string &text, SessionUrl &out) {
    out = SessionUrl{};
    std::string rest = text;
    if (startsWithNoCase(rest, "sftp://")) {
        rest = rest.substr(7);
    } else if (rest.find("://") != std::string::npos) {
        out.error = "only sftp:// sessions are supported";
        return false;
    }
    const std::size_t at = rest.find('@');
    if (at == std::string::npos) {
        out.error = "the session names no user (user@host)";
        return false;
    }
    std::string userInfo = rest.substr(0, at);
    std::string hostPart = rest.substr(at + 1);
    if (!hostPart.empty() && hostPart.back() == '/')
        hostPart.pop_back();
    const std::size_t colon = userInfo.find(':');
    std::string user = userInfo.substr(0, colon);
    if (colon != std::string::npos) {
        out.hasPassword = true;
        if (!percentDecode(userInfo.substr(colon + 1), out.password)) {
            out.error = "bad escape in the password";
            return false;
        }
    }
    if (!percentDecode(user, out.user) || out.user.empty()) {
        out.error = "bad user name";
        return false;
    }
    std::string portText;
    if (!hostPart.empty() && hostPart.front() == '[') {
        const std::size_t close = hostPart.find(']');
        if (close == std::string::npos) {
            out.error = "bad host";
            return false;
        }
        out.host = hostPart.substr(1, close - 1);
        std::string after = hostPart.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                out.error = "bad host";
                return false;
            }
            portText = after.substr(1);
            if (portText.empty()) {
                out.error = "bad port";
                return false;
            }
        }
    } else {
        const std::size_t pc = hostPart.rfind(':');
        out.host = hostPart.substr(0, pc);
        if (pc != std::string::npos) {
            portText = hostPart.substr(pc + 1);
            if (portText.empty()) {
                out.error = "bad port";
                return false;
            }
        }
    }
    if (out.host.empty() || out.host.find_first_of("/@ \t") != std::string::npos) {
        out.error = "bad host";
        return false;
    }
    if (!portText.empty()) {
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
            out.error = "bad port";
            return false;
        }
        out.port = std::stoi(portText);
        if (out.port < 1 || out.port > 65535) {
            out.error = "bad port";
            return false;
        }
    }
    return true;
}

bool parseHostKeyPin(const std::string &text, HostKeyPin &out) {
    out = HostKeyPin{};
    std::vector<std::string> words = splitWords(text);
    if (words.empty() || words.size() > 3)
        return false;
    std::string digest = words.back();
    if (words.size() >= 2)
        out.keyType = words.front();
    if (words.size() == 3 && words[1].find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (digest.rfind("SHA256:", 0) == 0)
        digest = digest.substr(7);
    while (!digest.empty() && digest.back() == '=')
        digest.pop_back();
    // 32 bytes in base64 are 43 characters without padding.
    if (digest.size() != 43)
        return false;
    for (char c : digest)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/')
            return false;
    out.sha256 = digest;
    return true;
}

}   // namespace veldra::transfer
