/*
 * Builds a session log as two parallel line lists: each event call (listing, download, failure)
 * appends indented XML element lines to m_xml and a one-line summary to m_text. document then
 * joins one of the two lists with CR LF. For XML it wraps the lines in a declaration and a session
 * element that carries the name and the start time given to the constructor. Every value passes
 * through xmlEscape, so control characters such as line feeds become character references and
 * cannot split a line. The free helpers format times, escape text and render the nine permission
 * bits.
 */
#include "transfer/sessionlog.h"

#include <cstdio>
#include <ctime>

namespace veldra::transfer {

// Converts to broken-down UTC with gmtime_r; the fraction is always written as .000, so 0 gives
// 1970-01-01T00:00:00.000Z.
std::string utcStamp(std::int64_t epochSeconds) {
    std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string xmlEscape(const std::string &text) {
    std::string out;
    // Iterating as unsigned char passes bytes from 0x80 up (UTF-8 sequences) through unchanged and
    // keeps the control check below within 0..255.
    for (unsigned char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // Control bytes become hex character references, e.g. a line feed 0x0A gives &#xA;, so
            // no value can break the one-element-per-line layout.
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "&#x%X;", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string permissionText(unsigned mode) {
    std::string s = "---------";
    const char letters[] = "rwx";
    // Position i tests bit 0400 >> i, owner read first; mode 0754 gives rwxr-xr--, and bits above
    // the lowest nine are ignored.
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i))
            s[i] = letters[i % 3];
    return s;
}

SessionLog::SessionLog(std::int64_t startTime) : m_start(startTime) {}

namespace {
std::string valueLine(const char *indent, const char *element, const std::string &value) {
    return std::string(indent) + "<" + element + " value=\"" + xmlEscape(value) + "\" />";
}
}   // namespace

// Writes the success element and, only on failure, the escaped error message, both at the caller's
// indent.
void SessionLog::result(bool ok, const std::string &error, const char *indent) {
    m_xml.push_back(std::string(indent) + "<result success=\"" + (ok ? "true" : "false") + "\" />");
    if (!ok)
        m_xml.push_back(std::string(indent) + "<message>" + xmlEscape(error) + "</message>");
}

void SessionLog::listing(const std::string &folder, const std::vector<RemoteEntry> &files, bool ok,
                         const std::string &error) {
    m_xml.push_back("  <ls>");
    m_xml.push_back(valueLine("    ", "destination", folder));
    m_xml.push_back("    <files>");
    for (const RemoteEntry &e : files) {
        m_xml.push_back("      <file>");
        m_xml.push_back(valueLine("        ", "filename", e.name));
        m_xml.push_back(valueLine("        ", "type", std::string(1, e.type)));
        m_xml.push_back(valueLine("        ", "size", std::to_string(e.size)));
        m_xml.push_back(valueLine("        ", "modification", utcStamp(e.mtime)));
        m_xml.push_back(valueLine("        ", "permissions", permissionText(e.permissions)));
        m_xml.push_back("      </file>");
        // The text log gets one line per entry: type letter directly followed by the permissions,
        // then size, time and name, separated by blanks.
        m_text.push_back(std::string(1, e.type) + permissionText(e.permissions) + " " +
                         std::to_string(e.size) + " " + utcStamp(e.mtime) + " " +
                         xmlEscape(e.name));
    }
    m_xml.push_back("    </files>");
    result(ok, error, "    ");
    m_xml.push_back("  </ls>");
    // The summary line comes after the entry lines, so in the text log a folder's files come
    // before its ls line.
    m_text.push_back("ls " + xmlEscape(folder) + (ok ? ": ok" : ": " + xmlEscape(error)));
}

void SessionLog::download(const std::string &remote, const std::string &local, bool ok,
                          const std::string &error) {
    m_xml.push_back("  <download>");
    m_xml.push_back(valueLine("    ", "filename", remote));
    m_xml.push_back(valueLine("    ", "destination", local));
    result(ok, error, "    ");
    m_xml.push_back("  </download>");
    m_text.push_back("get " + xmlEscape(remote) + " -> " + xmlEscape(local) +
                     (ok ? ": ok" : ": " + xmlEscape(error)));
}

void SessionLog::failure(const std::string &message) {
    m_xml.push_back("  <failure>");
    m_xml.push_back("    <message>" + xmlEscape(message) + "</message>");
    m_xml.push_back("  </failure>");
    m_text.push_back("error: " + xmlEscape(message));
}

// The text form has no header or root; the XML form adds the declaration and a session element
// whose name stays empty unless setSessionName was called.
std::string SessionLog::document(bool xml) const {
    std::string out;
    if (!xml) {
        for (const std::string &l : m_text)
            out += l + "\r\n";
        return out;
    }
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    out += "<session name=\"" + xmlEscape(m_name) + "\" start=\"" + utcStamp(m_start) + "\">\r\n";
    for (const std::string &l : m_xml)
        out += l + "\r\n";
    out += "</session>\r\n";
    return out;
}

}   // namespace veldra::transfer
