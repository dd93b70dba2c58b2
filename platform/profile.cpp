/*
 * Reads and rewrites INI-style profile files as a list of lines that keep their exact bytes.
 * splitLines cuts the file into Line records, parse classifies each line, and findSection and
 * sectionEnd bound a section's body by case-insensitive ASCII name. getProfileString reads under a
 * shared lock and answers a value, a default or a zero-separated name list cut to the buffer size.
 * writeProfileString checks the names, holds the file exclusively, edits the line list by
 * replacing, inserting or erasing, and writes back only when the joined text differs. Lines that
 * are not edited are rejoined byte for byte.
 */
#include "platform/profile.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/filelock.h"

namespace veldra::platform {

namespace {

// text plus end reproduce the original bytes, so joinLines(splitLines(d)) equals d; an empty file
// gives no lines, and a final "\n" adds no empty line.
struct Line {
    std::string text;   // without its line end
    std::string end;    // "\r\n", "\n" or "" (last line without one)
};

// Other is any line that is none of the rest, such as text without '='.
enum class Kind { Blank, Comment, Section, Key, Other };

struct Parsed {
    Kind kind = Kind::Other;
    std::string name;    // section or key name, trimmed
    std::string value;   // key value, trimmed
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// '\r' is stripped as well as blanks and tabs, so a CR that splitLines left inside a line's text
// does not end up in a name or value.
std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (isBlank(s[b]) || s[b] == '\r'))
        ++b;
    while (e > b && (isBlank(s[e - 1]) || s[e - 1] == '\r'))
        --e;
    return std::string(s.substr(b, e - b));
}

// Only A–Z are folded, so "Main" matches "MAIN"; bytes from 0x80 up must be equal.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}

Parsed parse(const std::string &text) {
    Parsed p;
    // Editors that save UTF-8 with a byte-order mark put it before the first section; the
    // line keeps it (so a rewrite keeps it too) but it is no part of the section's name.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    std::string_view body = text;
    if (body.starts_with(bom))
        body.remove_prefix(bom.size());
    std::string t = trim(body);
    if (t.empty()) {
        p.kind = Kind::Blank;
    } else if (t[0] == ';') {
        p.kind = Kind::Comment;
    } else if (t[0] == '[') {
        p.kind = Kind::Section;
        auto close = t.find(']');
        // The name ends at the first ']' and what follows it is ignored: "[ Main ] x" gives
        // "Main". Without a ']' the rest of the line is the name.
        p.name = trim(std::string_view(t).substr(1, close == std::string::npos ? std::string::npos
                                                                               : close - 1));
    } else if (auto eq = t.find('='); eq != std::string::npos && eq > 0) {
        p.name = trim(std::string_view(t).substr(0, eq));
        // Only the first '=' splits, so "a=b=c" gives name "a" and value "b=c".
        p.value = trim(std::string_view(t).substr(eq + 1));
        p.kind = p.name.empty() ? Kind::Other : Kind::Key;
    }
    return p;
}

std::vector<Line> splitLines(const std::string &data) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < data.size()) {
        // Only LF ends a line; a CR directly before it goes into end, and a lone CR stays in text.
        auto nl = data.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back({data.substr(pos), ""});
            break;
        }
        std::size_t textEnd = nl;
        if (textEnd > pos && data[textEnd - 1] == '\r')
            --textEnd;
        lines.push_back({data.substr(pos, textEnd - pos), data.substr(textEnd, nl + 1 - textEnd)});
        pos = nl + 1;
    }
    return lines;
}

std::string joinLines(const std::vector<Line> &lines) {
    std::string out;
    for (const auto &l : lines)
        out += l.text + l.end;
    return out;
}

// Readers and writers of one file wait briefly for each other; writers are quick.
bool openHeld(HeldFile &f, const std::string &path, unsigned flags, LockKind kind) {
    // Only EAGAIN, a lock that another holder keeps, is retried: up to 100 tries 20 ms apart,
    // about two seconds. Any other error returns at once and stays readable through f.error().
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (f.open(path, flags, kind))
            return true;
        if (f.error() != EAGAIN)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Reads through the held handle from offset 0 in 8 KiB pieces until pread answers 0. On a negative
// answer it returns false, and data keeps what had been read.
bool readAll(HeldFile &f, std::string &data) {
    data.clear();
    char buf[8192];
    long long off = 0;
    for (;;) {
        long long n = f.pread(buf, sizeof buf, off);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        data.append(buf, std::size_t(n));
        off += n;
    }
}

// Index of the first header of the section, or -1.
long findSection(const std::vector<Line> &lines, const std::string &section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Parsed p = parse(lines[i].text);
        if (p.kind == Kind::Section && sameName(p.name, section))
            return long(i);
    }
    return -1;
}

// One past the last line of the section's body.
std::size_t sectionEnd(const std::vector<Line> &lines, std::size_t header) {
    // Blank and comment lines up to the next header belong to the section, so the body runs to the
    // next header or the end of the file.
    std::size_t i = header + 1;
    while (i < lines.size() && parse(lines[i].text).kind != Kind::Section)
        ++i;
    return i;
}

void copyCut(const std::string &src, std::string &out, std::size_t bufferSize) {
    // One character is kept for the terminator: bufferSize 5 turns "abcdefg" into "abcd", and
    // bufferSize 0 gives an empty result.
    out = bufferSize == 0 ? std::string() : src.substr(0, bufferSize - 1);
}

// A hand-edited value may be written in one pair of quotes (APLIK_PATH="/srv/data dir/");
// the pair is not part of the value. A lone or unmatched quote stays.
std::string unquoted(const std::string &v) {
    // "'x y'" gives x y; a single '"' is only one character, so it stays.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

bool hasLineBreak(const std::string &s) {
    return s.find('\n') != std::string::npos || s.find('\r') != std::string::npos;
}

}   // namespace

std::size_t getProfileString(const std::optional<std::string> &section,
                             const std::optional<std::string> &key,
                             const std::optional<std::string> &defaultValue, std::string &out,
                             std::size_t bufferSize, const std::string &path) {
    out.clear();
    std::string data;
    {
        HeldFile f;
        if (openHeld(f, path, Read, LockKind::Shared)) {
            readAll(f, data);
        } else if (f.error() == EAGAIN) {
            // A writer that keeps the file longer than we wait: read what is there.
            std::ifstream in(path, std::ios::binary);
            data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // an absent or unreadable file reads as defaults
    }
    std::vector<Line> lines = splitLines(data);

    if (!section || !key) {
        std::string list;
        std::vector<std::string> seen;
        // Names are compared case-insensitively, so a repeated name is listed once, in its first
        // spelling.
        auto add = [&](const std::string &name) {
            for (const auto &s : seen)
                if (sameName(s, name))
                    return;
            seen.push_back(name);
            list += name;
            list += '\0';
        };
        if (!section) {
            for (const auto &l : lines)
                if (Parsed p = parse(l.text); p.kind == Kind::Section)
                    add(p.name);
        } else if (long h = findSection(lines, *section); h >= 0) {
            for (std::size_t i = std::size_t(h) + 1; i < sectionEnd(lines, std::size_t(h)); ++i)
                if (Parsed p = parse(lines[i].text); p.kind == Kind::Key)
                    add(p.name);
        }
        if (bufferSize < 2) {
            out.clear();
            return 0;
        }
        // The list is cut to bufferSize - 2 and given a new final zero. With "ab\0cd\0" and
        // bufferSize 5 this gives "ab\0\0" and the answer 3; with bufferSize 4 a name is cut
        // short: "ab\0", answer 2.
        if (list.size() > bufferSize - 1) {
            list.resize(bufferSize - 2);
            list += '\0';
        }
        out = list;
        // out keeps the final zero, but the count leaves it out.
        return list.empty() ? 0 : list.size() - 1;
    }

    // Only the first header of the section is searched; keys under a later repeat of it are not
    // found.
    if (long h = findSection(lines, *section); h >= 0) {
        for (std::size_t i = std::size_t(h) + 1; i < sectionEnd(lines, std::size_t(h)); ++i) {
            Parsed p = parse(lines[i].text);
            if (p.kind == Kind::Key && sameName(p.name, *key)) {
                copyCut(unquoted(p.value), out, bufferSize);
                return out.size();
            }
        }
    }
    copyCut(defaultValue.value_or(std::string()), out, bufferSize);
    return out.size();
}

bool writeProfileString(const std::optional<std::string> &section,
                        const std::optional<std::string> &key,
                        const std::optional<std::string> &value, const std::string &path) {
    // A missing section is refused; for a list of section names, callers read instead.
    if (!section)
        return false;
    // A line break or a bracket in a name, or a line break in a value, would let the text
    // write further lines (keys, sections) of its own into the file.
    if (hasLineBreak(*section) || section->find(']') != std::string::npos || trim(*section).empty())
        return false;
    if (key && (hasLineBreak(*key) || key->find('=') != std::string::npos || trim(*key).empty()))
        return false;
    if (value && hasLineBreak(*value))
        return false;

    // A delete opens without Create, so an absent file fails with ENOENT, and that counts as
    // success.
    const bool deleting = !key || !value;
    HeldFile f;
    if (!openHeld(f, path, deleting ? ReadWrite : ReadWrite | Create, LockKind::Exclusive))
        return deleting && f.error() == ENOENT;   // nothing to delete in an absent file

    std::string data;
    if (!readAll(f, data))
        return false;
    std::vector<Line> lines = splitLines(data);
    const std::string crlf = "\r\n";

    long h = findSection(lines, *section);
    if (h < 0) {
        if (deleting)
            return true;
        // A new section gets a line end on the last line and, after a non-blank last line, one
        // empty line before its header.
        if (!lines.empty()) {
            if (lines.back().end.empty())
                lines.back().end = crlf;
            if (!trim(lines.back().text).empty())
                lines.push_back({"", crlf});
        }
        lines.push_back({"[" + *section + "]", crlf});
        // key and value are both set here, because a missing one means deleting, which returned
        // above.
        lines.push_back({*key + "=" + *value, crlf});
    } else {
        std::size_t hs = std::size_t(h), end = sectionEnd(lines, hs);
        if (!key) {
            // The header and its whole body are erased, including comments and blank lines before
            // the next header.
            lines.erase(lines.begin() + long(hs), lines.begin() + long(end));
        } else {
            // lastFilled is the last non-blank line seen before the search stops; it starts at the
            // header, so an empty section inserts directly below it.
            std::size_t found = end, lastFilled = hs;
            for (std::size_t i = hs + 1; i < end; ++i) {
                Parsed p = parse(lines[i].text);
                if (p.kind == Kind::Key && sameName(p.name, *key)) {
                    found = i;
                    break;
                }
                if (p.kind != Kind::Blank)
                    lastFilled = i;
            }
            if (found < end) {
                if (!value)
                    lines.erase(lines.begin() + long(found));
                else
                    lines[found].text = parse(lines[found].text).name + "=" + *value;
            } else if (value) {
                for (std::size_t i = lastFilled + 1; i < end; ++i)
                    if (parse(lines[i].text).kind != Kind::Blank)
                        lastFilled = i;
                if (lines[lastFilled].end.empty())
                    lines[lastFilled].end = crlf;
                // Inserting after the last non-blank line keeps trailing blank lines between the
                // section and the next header: body "a=1", "", "[B]" gets the new key between
                // "a=1" and "".
                lines.insert(lines.begin() + long(lastFilled) + 1, Line{*key + "=" + *value, crlf});
            } else {
                return true;   // no such key to delete
            }
        }
    }

    const std::string out = joinLines(lines);
    // Equal text leaves the file untouched.
    if (out == data)
        return true;
    // The whole text is written from offset 0 and the file is then truncated to its length, so a
    // shorter text leaves none of the old tail.
    if (f.pwrite(out.data(), (long long)out.size(), 0) != (long long)out.size())
        return false;
    return f.truncate((long long)out.size());
}

}   // namespace veldra::platform
