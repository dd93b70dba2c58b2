#pragma once
// The session log the transfer program writes: an XML document, one element per line, every
// line ended by CR LF, times in UTC as 2022-06-08T10:12:13.000Z. Readers search it line by
// line, so every value is escaped and no value can start a line of its own.
#include <cstdint>
#include <string>
#include <vector>

namespace veldra::transfer {

struct RemoteEntry {
    std::string name;
    char type = '-';   // '-' file, 'd' folder, 'l' link, '?' other
    std::uint64_t size = 0;
    std::int64_t mtime = 0;     // seconds since 1970, UTC
    unsigned permissions = 0;   // the nine rwx bits
};

std::string utcStamp(std::int64_t epochSeconds);
std::string xmlEscape(const std::string &text);
std::string permissionText(unsigned mode);

class SessionLog {
public:
    explicit SessionLog(std::int64_t startTime);
    void setSessionName(const std::string &name) { m_name = name; }
    void listing(const std::string &folder, const std::vector<RemoteEntry> &files, bool ok,
                 const std::string &error);
    void download(const std::string &remote, const std::string &local, bool ok,
                  const std::string &error);
    void failure(const std::string &message);
    // The whole document; `xml` false gives a plain text log, one event a line.
    std::string document(bool xml) const;

private:
    void result(bool ok, const std::string &error, const char *indent);
    std::int64_t m_start;
    std::string m_name;
    std::vector<std::string> m_xml;
    std::vector<std::string> m_text;
};

}   // namespace veldra::transfer
