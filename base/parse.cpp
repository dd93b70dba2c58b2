/*
 * Turns text into values: CSV_PARSER splits a line at a separator and types each field by a letter
 * list, ISPARSIRAJ splits a list into texts or numbers, and PARSER turns comma-separated ranges
 * into pairs of padded key bounds that FIND_PARSER tests a key against.
 */
#include "base/parse.h"

#include <algorithm>

#include "base/dates.h"
#include "base/numbers.h"

namespace veldra {

namespace {

// Only spaces are trimmed, not tabs; a text of blanks alone gives "".
std::string trimBlanks(std::string_view s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos)
        return {};
    size_t b = s.find_last_not_of(' ');
    return std::string(s.substr(a, b - a + 1));
}

bool startsQuoted(const std::string &f) { return !f.empty() && f.front() == '"'; }
bool endsQuoted(const std::string &f) { return f.size() >= 2 && f.back() == '"'; }

// One pair of quotes is removed only when the field both starts and ends with one, so a field
// opened by a lone quote stays as it is.
std::string unquoted(const std::string &f) {
    if (startsQuoted(f) && endsQuoted(f))
        return f.substr(1, f.size() - 2);
    return f;
}

Value typed(const std::string &field, const std::string &type) {
    if (type == "N" || type == "n")
        return Value(INTELI_VAL(field));
    if (type == "D" || type == "d")
        return Value(CTOD(field));
    return Value(field);
}

// A bound longer than len is cut; a shorter one is padded with blanks on the right, or on the left
// when right is set: "5" with len 3 gives "5  " or "  5".
std::string fitted(const std::string &bound, size_t len, bool right) {
    if (bound.size() >= len)
        return bound.substr(0, len);
    std::string pad(len - bound.size(), ' ');
    return right ? pad + bound : bound + pad;
}

}   // namespace

// Fields beyond aTypes are dropped, so there are never more values than type letters; an empty
// separator makes the whole line one field.
List CSV_PARSER(const std::string &cLine, const std::string &cSep,
                const std::vector<std::string> &aTypes) {
    List out;
    std::vector<std::string> fields;
    size_t pos = 0;
    bool lastTaken = false;
    while (!cSep.empty()) {
        size_t sep = cLine.find(cSep, pos);
        if (sep == std::string::npos)
            break;
        std::string field = trimBlanks(std::string_view(cLine).substr(pos, sep - pos));
        size_t next = sep + cSep.size();
        // Trace for `a; "x;y" ;3` with ";": after a, the field `"x` opens a quote, so it runs to
        // the next separator as `"x;y"` and is unquoted to x;y; the rest, 3, is the last field.
        if (startsQuoted(field) && !endsQuoted(field)) {
            // A quoted field may hold one separator.
            size_t sep2 = cLine.find(cSep, next);
            if (sep2 == std::string::npos) {
                // No closing separator: the rest of the line is this field, and the last.
                fields.push_back(unquoted(trimBlanks(std::string_view(cLine).substr(pos))));
                lastTaken = true;
                break;
            }
            field = trimBlanks(std::string_view(cLine).substr(pos, sep2 - pos));
            next = sep2 + cSep.size();
        }
        fields.push_back(unquoted(field));
        pos = next;
    }
    // The last field is what follows the final separator, unquoted but not trimmed; a line ending
    // with the separator gives an empty last field.
    if (!lastTaken)
        fields.push_back(unquoted(cLine.substr(std::min(pos, cLine.size()))));
    size_t n = std::min(fields.size(), aTypes.size());
    for (size_t i = 0; i < n; ++i)
        out.push_back(typed(fields[i], aTypes[i]));
    return out;
}

// Pieces are neither trimmed nor unquoted, and empty ones between separators stay: "1,,3," gives
// "1", "" and "3", since only a blank tail is dropped.
List ISPARSIRAJ(const std::string &cList, bool lNumbers, const std::string &cSep) {
    List out;
    auto add = [&](const std::string &piece) {
        if (lNumbers)
            out.push_back(Value(readNumber(piece)));
        else
            out.push_back(Value(piece));
    };
    size_t pos = 0;
    while (!cSep.empty()) {
        size_t sep = cList.find(cSep, pos);
        if (sep == std::string::npos)
            break;
        add(cList.substr(pos, sep - pos));
        pos = sep + cSep.size();
    }
    std::string rest = cList.substr(std::min(pos, cList.size()));
    if (rest.find_first_not_of(' ') != std::string::npos)
        add(rest);
    return out;
}

KeyRanges PARSER(const std::string &cRanges, int nLen, const std::string &cAlign) {
    size_t len = size_t(std::max(0, nLen));
    KeyRanges out;
    // A blank range text stands for every key: one range from len blanks to len bytes FF.
    if (cRanges.find_first_not_of(' ') == std::string::npos) {
        out.emplace_back(std::string(len, ' '), HIGH(int(len)));
        return out;
    }
    bool right = cAlign == "R" || cAlign == "r";
    size_t pos = 0;
    while (true) {
        size_t comma = cRanges.find(',', pos);
        std::string piece = trimBlanks(std::string_view(cRanges).substr(
            pos, comma == std::string::npos ? std::string::npos : comma - pos));
        std::string from = piece, to = piece;
        // The first dash divides the bounds and each half keeps its inner blanks, so "A - C" gives
        // "A " and " C"; a piece without a dash is both bounds.
        if (size_t dash = piece.find('-'); dash != std::string::npos) {
            from = piece.substr(0, dash);
            to = piece.substr(dash + 1);
        }
        out.emplace_back(fitted(from, len, right), fitted(to, len, right));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return out;
}

// Bounds are inclusive and compared through Value::compare; an empty list matches no key.
bool FIND_PARSER(const KeyRanges &aRanges, const Value &xKey) {
    for (const auto &[from, to] : aRanges)
        if (xKey.compare(Value(from)) >= 0 && xKey.compare(Value(to)) <= 0)
            return true;
    return false;
}

std::string HIGH(int nLen) { return std::string(size_t(std::max(0, nLen)), '\xFF'); }

std::string INCSTR2(const std::string &cText) {
    if (cText.empty())
        return "\x01";
    std::string out = cText;
    out.back() = char(static_cast<unsigned char>(out.back()) + 1);
    return out;
}

}   // namespace veldra
