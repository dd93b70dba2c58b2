/*
 * Converts Serbian text between UTF-8, Windows-1250, code page 852, a 7-bit form and plain ASCII,
 * and between Cyrillic and Latin. kLetters holds the ten Serbian letters in every one of these
 * forms, and kCyrillic pairs each Cyrillic letter with one or two Latin letters. The conversions
 * look characters up in these tables. readUtf8 splits UTF-8 input into code points or single stray
 * bytes, and whatever no table knows is appended as its original bytes. kCp1250High is used only
 * at the Qt boundary, where textToQt and textFromQt pick UTF-8 or Windows-1250 by G_ISUTF8.
 */
#include "base/codepage.h"

#include <array>

#include "base/letters.h"

namespace veldra {

namespace {

// One row per letter. cp is the code point, utf8 its UTF-8 bytes, and cp1250 and cp852 its byte in
// those code pages. ascii is the plain form, which may be two letters for Đ, and seven is the byte
// of the 7-bit form.
struct Letter {
    char32_t cp;
    const char *utf8;
    unsigned char cp1250;
    unsigned char cp852;
    const char *ascii;
    char seven;
};

// č ć đ š ž Č Ć Đ Š Ž in every form the system writes them.
constexpr std::array<Letter, 10> kLetters{{
    {0x010D, "\xC4\x8D", 0xE8, 0x9F, "c", '~'},
    {0x0107, "\xC4\x87", 0xE6, 0x86, "c", '}'},
    {0x0111, "\xC4\x91", 0xF0, 0xD0, "dj", '|'},
    {0x0161, "\xC5\xA1", 0x9A, 0xE7, "s", '{'},
    {0x017E, "\xC5\xBE", 0x9E, 0xA7, "z", '`'},
    {0x010C, "\xC4\x8C", 0xC8, 0xAC, "C", '^'},
    {0x0106, "\xC4\x86", 0xC6, 0x8F, "C", ']'},
    {0x0110, "\xC4\x90", 0xD0, 0xD1, "DJ", '\\'},
    {0x0160, "\xC5\xA0", 0x8A, 0xE6, "S", '['},
    {0x017D, "\xC5\xBD", 0x8E, 0xA6, "Z", '@'},
}};
constexpr char32_t kEth = 0x00D0;   // Ð, read as Đ wherever UTF-8 is read

// Ð is first turned into Đ, so both code points find Đ's row. Gives null for any code point
// outside the ten letters.
const Letter *letterByCp(char32_t cp) {
    if (cp == kEth)
        cp = 0x0110;
    for (const Letter &l : kLetters)
        if (l.cp == cp)
            return &l;
    return nullptr;
}

// Reverse lookup by Windows-1250 byte. Bytes below 0x80 never match, because every cp1250 value in
// the table is 0x80 or above.
const Letter *letterBy1250(unsigned char b) {
    for (const Letter &l : kLetters)
        if (l.cp1250 == b)
            return &l;
    return nullptr;
}

// One character of UTF-8 input: a whole well-formed sequence, or one stray byte.
struct Utf8Char {
    char32_t cp = 0;
    size_t len = 1;
    // When false, cp holds the lead byte and len is 1. Callers then copy that one byte unchanged
    // and resume at the next byte.
    bool valid = false;
};

// The lead byte fixes the length: 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4. Each
// continuation byte must be 10xxxxxx. Example "\xC4\x8D": cp = 0x04, then (0x04<<6)|0x0D = 0x10D,
// which is at least 0x80, so the result is valid with len 2. A sequence that is truncated,
// overlong, a surrogate or above 0x10FFFF falls back to one invalid byte. For instance "\xC0\x80"
// gives cp 0, which is below min.
Utf8Char readUtf8(std::string_view s, size_t i) {
    unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return {b0, 1, true};
    size_t n;
    char32_t cp, min;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else
        return {b0, 1, false};
    if (i + n > s.size())
        return {b0, 1, false};
    for (size_t k = 1; k < n; ++k) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return {b0, 1, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms, such as a 2-byte encoding of an ASCII character. The other
    // bounds exclude surrogates and values past the Unicode range.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {b0, 1, false};
    return {cp, n, true};
}

// Serbian Cyrillic with its Latin letters, written as code points (0 ends a short one).
struct CyrLatin {
    char32_t cyr;
    char32_t lat[2];
};
constexpr std::array<CyrLatin, 60> kCyrillic{{
    {0x0410, {'A', 0}},      {0x0430, {'a', 0}},      {0x0411, {'B', 0}},    {0x0431, {'b', 0}},
    {0x0412, {'V', 0}},      {0x0432, {'v', 0}},      {0x0413, {'G', 0}},    {0x0433, {'g', 0}},
    {0x0414, {'D', 0}},      {0x0434, {'d', 0}},      {0x0402, {0x0110, 0}}, {0x0452, {0x0111, 0}},
    {0x0415, {'E', 0}},      {0x0435, {'e', 0}},      {0x0416, {0x017D, 0}}, {0x0436, {0x017E, 0}},
    {0x0417, {'Z', 0}},      {0x0437, {'z', 0}},      {0x0418, {'I', 0}},    {0x0438, {'i', 0}},
    {0x0408, {'J', 0}},      {0x0458, {'j', 0}},      {0x041A, {'K', 0}},    {0x043A, {'k', 0}},
    {0x041B, {'L', 0}},      {0x043B, {'l', 0}},      {0x0409, {'L', 'J'}},  {0x0459, {'l', 'j'}},
    {0x041C, {'M', 0}},      {0x043C, {'m', 0}},      {0x041D, {'N', 0}},    {0x043D, {'n', 0}},
    {0x040A, {'N', 'J'}},    {0x045A, {'n', 'j'}},    {0x041E, {'O', 0}},    {0x043E, {'o', 0}},
    {0x041F, {'P', 0}},      {0x043F, {'p', 0}},      {0x0420, {'R', 0}},    {0x0440, {'r', 0}},
    {0x0421, {'S', 0}},      {0x0441, {'s', 0}},      {0x0422, {'T', 0}},    {0x0442, {'t', 0}},
    {0x040B, {0x0106, 0}},   {0x045B, {0x0107, 0}},   {0x0423, {'U', 0}},    {0x0443, {'u', 0}},
    {0x0424, {'F', 0}},      {0x0444, {'f', 0}},      {0x0425, {'H', 0}},    {0x0445, {'h', 0}},
    {0x0426, {'C', 0}},      {0x0446, {'c', 0}},      {0x0427, {0x010C, 0}}, {0x0447, {0x010D, 0}},
    {0x040F, {'D', 0x017D}}, {0x045F, {'d', 0x017E}}, {0x0428, {0x0160, 0}}, {0x0448, {0x0161, 0}},
}};

// Which column of a Letter row appendTarget writes.
enum class Target { Cp1250, Ascii, SevenBit };

void appendTarget(std::string &out, const Letter &l, Target t) {
    switch (t) {
    case Target::Cp1250:
        out += char(l.cp1250);
        break;
    case Target::Ascii:
        out += l.ascii;
        break;
    case Target::SevenBit:
        out += l.seven;
        break;
    }
}

// A Latin letter produced by a replacement: Serbian letters take the target form.
void appendLatin(std::string &out, char32_t cp, Target t) {
    // The other Latin letters in kCyrillic are ASCII, so char(cp) keeps them whole.
    if (const Letter *l = letterByCp(cp))
        appendTarget(out, *l, t);
    else
        out += char(cp);
}

// Non-overlapping, left to right; the search resumes after each inserted `to`, so `to` is never
// rescanned. Example: replacing "ab" by "b" in "aab" gives "ab". When nothing matches (pos stays
// 0), text is left untouched and no copy is made.
void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    if (from.empty())
        return;
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t hit = text.find(from, pos);
        if (hit == std::string::npos)
            break;
        out.append(text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    if (pos == 0)
        return;
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// `from` and `to` are parallel, and `from` ends at its terminating zero. Each byte is mapped at
// most once, by its first match. A byte produced by one pair is therefore never remapped by a
// later pair.
std::string mapBytes(const std::string &text, const char *from, const char *to) {
    std::string out = text;
    for (char &c : out)
        for (size_t k = 0; from[k]; ++k)
            if (c == from[k]) {
                c = to[k];
                break;
            }
    return out;
}

// The Windows-1250 upper half: entry b-0x80 is the UTF-16 unit for byte b. Undefined bytes hold
// U+FFFD.
constexpr std::array<char16_t, 128> kCp1250High{
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, 0xFFFD, 0x2030, 0x0160, 0x2039,
    0x015A, 0x0164, 0x017D, 0x0179, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141,
    0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB,
    0x013D, 0x02DD, 0x013E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB,
    0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Replaces a three-byte marker "{d}" with d from 2 to 7. It uses forms[d-2], or just the digit
// when plain. Example "m{2}" becomes "m" plus forms[0], or "m2" when plain. "{8}" and "{2" pass
// unchanged.
std::string replaceMarkers(const std::string &text, bool plain,
                           const std::array<const char *, 6> &forms) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' && text[i + 1] >= '2' &&
            text[i + 1] <= '7') {
            int k = text[i + 1] - '2';
            if (plain)
                out += text[i + 1];
            else
                out += forms[k];
            // Skips the digit and the closing brace; the loop's ++i moves past the marker.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}   // namespace

// Uses 1 to 4 bytes by range. Example 0x010D: 0xC0|(0x10D>>6) = 0xC4 and 0x80|0x0D = 0x8D. That
// matches č's utf8 in kLetters.
void appendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string UTF8TOCP1250(const std::string &cText, bool lCyr, bool lAscii, bool l7bit) {
    if (!G_ISUTF8())
        return cText;
    // l7bit takes priority over lAscii, and Windows-1250 is the default.
    Target t = l7bit ? Target::SevenBit : (lAscii ? Target::Ascii : Target::Cp1250);
    std::string out;
    out.reserve(cText.size());
    for (size_t i = 0; i < cText.size();) {
        Utf8Char ch = readUtf8(cText, i);
        // Captured before i advances, so unknown characters can be copied exactly as they came.
        std::string_view raw(cText.data() + i, ch.len);
        i += ch.len;
        if (!ch.valid) {
            out += raw;
            continue;
        }
        // Serbian letters are checked first, Ð included, so they take the target form whether or
        // not lCyr is set.
        if (const Letter *l = letterByCp(ch.cp)) {
            appendTarget(out, *l, t);
            continue;
        }
        // The single-code-point lj, nj, LJ and NJ digraphs always become two ASCII letters. Џ and
        // џ are handled here too, before the lCyr test, so they become D or d plus Ž or ž even
        // with lCyr false. Example: Џ with the 7-bit target gives "D@".
        switch (ch.cp) {
        case 0x01C9:
            out += "lj";
            continue;
        case 0x01CC:
            out += "nj";
            continue;
        case 0x01C7:
            out += "LJ";
            continue;
        case 0x01CA:
            out += "NJ";
            continue;
        case 0x045F:
            out += 'd';
            appendLatin(out, 0x017E, t);
            continue;
        case 0x040F:
            out += 'D';
            appendLatin(out, 0x017D, t);
            continue;
        default:
            break;
        }
        // Unknown Cyrillic code points fall through to the raw copy below.
        if (lCyr) {
            bool done = false;
            for (const CyrLatin &c : kCyrillic)
                if (c.cyr == ch.cp) {
                    // The second slot is 0 for single-letter entries and is skipped. Љ therefore
                    // yields "LJ".
                    for (char32_t lat : c.lat)
                        if (lat)
                            appendLatin(out, lat, t);
                    done = true;
                    break;
                }
            if (done)
                continue;
        }
        out += raw;
    }
    return out;
}

std::string UTF8TOCP1250(const char *cText, bool lCyr, bool lAscii, bool l7bit) {
    // A null pointer converts as an empty string.
    return UTF8TOCP1250(std::string(cText ? cText : ""), lCyr, lAscii, l7bit);
}

Value UTF8TOCP1250(const Value &xText, bool lCyr, bool lAscii, bool l7bit) {
    if (!xText.isText() || !G_ISUTF8())
        return xText;
    return Value(UTF8TOCP1250(xText.text(), lCyr, lAscii, l7bit));
}

std::string CP1250TOUTF8(const std::string &cText, const ReplacePairs &aPairs) {
    std::string out;
    // UTF-8 letters take two bytes for one input byte, and the euro sign takes three, so a quarter
    // extra is reserved.
    out.reserve(cText.size() + cText.size() / 4);
    for (char c : cText) {
        unsigned char b = static_cast<unsigned char>(c);
        // A6 and 8F are the code-page-852 bytes of Ž and Ć in kLetters, and each becomes that
        // letter's UTF-8. Other bytes, including ASCII, are copied as they are.
        if (const Letter *l = letterBy1250(b))
            out += l->utf8;
        else if (b == 0xA6)
            out += "\xC5\xBD";
        else if (b == 0x8F)
            out += "\xC4\x86";
        else if (b == 0x96)
            out += '-';
        else if (b == 0x80)
            out += "\xE2\x82\xAC";
        else
            out += c;
    }
    // Pairs run after the conversion, so they match UTF-8 text. Each pair sees the result of the
    // pairs before it.
    for (const auto &[from, to] : aPairs)
        replaceAll(out, from, to);
    return out;
}

std::string UTF8TOCP852(const std::string &cText) {
    if (!G_ISUTF8())
        return cText;
    std::string out;
    out.reserve(cText.size());
    for (size_t i = 0; i < cText.size();) {
        Utf8Char ch = readUtf8(cText, i);
        // Only the ten Serbian letters are rewritten. Other characters and invalid bytes are
        // copied as their original bytes.
        const Letter *l = ch.valid ? letterByCp(ch.cp) : nullptr;
        if (l)
            out += char(l->cp852);
        else
            out.append(cText, i, ch.len);
        i += ch.len;
    }
    return out;
}

std::string CP852TO1250(const std::string &cText) {
    // Maps each byte by its position in the two lists. 0xD1 becomes 0xD0 while 0xD0 becomes 0xF0,
    // and mapBytes maps each byte only once, so the two never chain.
    return mapBytes(cText, "\x9F\x86\xD0\xE7\xA7\xAC\x8F\xD1\xE6\xA6",
                    "\xE8\xE6\xF0\x9A\x9E\xC8\xC6\xD0\x8A\x8E");
}

std::string UTF8CYR(const std::string &cText) {
    // The tables are fixed, so the result never depends on the letter mode.
    std::string out;
    out.reserve(cText.size() * 2);
    // Each input character as a code point (stray Windows-1250 letter bytes read as their
    // letters) with its raw bytes, for what passes unchanged.
    struct Item {
        char32_t cp;
        bool known;
        std::string_view raw;
    };
    std::vector<Item> items;
    for (size_t i = 0; i < cText.size();) {
        Utf8Char ch = readUtf8(cText, i);
        // Invalid bytes are looked up in Windows-1250. This lets text that mixes UTF-8 with stray
        // Windows-1250 letter bytes still convert those letters.
        Item it{ch.cp, ch.valid, std::string_view(cText.data() + i, ch.len)};
        if (!ch.valid) {
            if (const Letter *l = letterBy1250(static_cast<unsigned char>(cText[i])))
                it = Item{l->cp, true, it.raw};
        }
        if (it.known && it.cp == kEth)
            it.cp = 0x0110;
        items.push_back(it);
        i += ch.len;
    }
    for (size_t k = 0; k < items.size(); ++k) {
        const Item &it = items[k];
        if (!it.known) {
            out += it.raw;
            continue;
        }
        // One item of lookahead. next is 0 at the end or before an unknown byte, so no pair can
        // form across them.
        char32_t next = (k + 1 < items.size() && items[k + 1].known) ? items[k + 1].cp : 0;
        // Only "DŽ" and "dž" join into one letter, and ++k consumes the second item. "Dž" gives Д
        // then ж.
        if (it.cp == 'D' && next == 0x017D) {
            appendUtf8(out, 0x040F);
            ++k;
            continue;
        }
        if (it.cp == 'd' && next == 0x017E) {
            appendUtf8(out, 0x045F);
            ++k;
            continue;
        }
        char32_t cyr = 0;
        switch (it.cp) {
        case 0x01C9:
            cyr = 0x0459;
            break;
        case 0x01CC:
            cyr = 0x045A;
            break;
        case 0x01C7:
            cyr = 0x0409;
            break;
        case 0x01CA:
            cyr = 0x040A;
            break;
        default:
            // Only single-letter entries are searched. "lj" written as two letters therefore
            // becomes л then ј, not љ.
            for (const CyrLatin &c : kCyrillic)
                if (c.lat[1] == 0 && c.lat[0] == it.cp) {
                    cyr = c.cyr;
                    break;
                }
        }
        if (cyr)
            appendUtf8(out, cyr);
        else if (it.raw.size() == 1 && static_cast<unsigned char>(it.raw[0]) >= 0x80)
            out += it.raw;   // a stray byte that is not a letter stays as it came
        else
            appendUtf8(out, it.cp);
    }
    return out;
}

void IZBACI_YU2(const std::string &cFrom, const std::string &cTo, std::string &cText) {
    // An empty pattern would match everywhere, and equal strings would change nothing, so both
    // return early.
    if (cFrom.empty() || cFrom == cTo)
        return;
    replaceAll(cText, cFrom, cTo);
}

std::string IZBACI_YU(const std::string &cText) {
    std::string out = cText;
    // Each letter byte is replaced by its ASCII form, Đ by "DJ". The replacements are ASCII, so
    // later letters in the loop cannot match them.
    for (const Letter &l : kLetters)
        IZBACI_YU2(std::string(1, char(l.cp1250)), l.ascii, out);
    return out;
}

Value IZBACI_YU(const Value &xText) {
    // Absent and non-text values come back as given, so callers can pass any field value.
    if (xText.isNil())
        return xText;
    if (!xText.isText())
        return xText;
    return Value(IZBACI_YU(xText.text()));
}

namespace {
// Changes ASCII letters one byte at a time. It then replaces each of the five letter pairs from
// the two arrays across the whole text, in the direction of the case change.
std::string changeCase(const std::string &cText, bool toLower) {
    std::string out = cText;
    for (char &c : out) {
        if (toLower && c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        else if (!toLower && c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    const std::string small[] = {L_C(), L_CL(), L_D(), L_S(), L_Z()};
    const std::string caps[] = {U_C(), U_CL(), U_D(), U_S(), U_Z()};
    for (int k = 0; k < 5; ++k) {
        if (toLower)
            replaceAll(out, caps[k], small[k]);
        else
            replaceAll(out, small[k], caps[k]);
    }
    return out;
}
}   // namespace

std::string LOWER_1250(const std::string &cText) { return changeCase(cText, true); }
std::string UPPER_1250(const std::string &cText) { return changeCase(cText, false); }

// Example: "a/b:c?" becomes "a-bc". A slash becomes a hyphen, and colon, question mark, asterisk
// and double quote are dropped.
std::string IZBACI_SMETNJE(const std::string &cText) {
    std::string out;
    out.reserve(cText.size());
    for (char c : cText) {
        if (c == '/')
            out += '-';
        else if (c != ':' && c != '?' && c != '*' && c != '"')
            out += c;
    }
    return out;
}

std::string IZBACI_UTF8_OZNAKU(const std::string &cText) {
    // Strips one leading UTF-8 byte order mark. compare copes with text shorter than three bytes.
    if (cText.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return cText.substr(3);
    return cText;
}

std::string PRETVORI_SUPERSCRIPT(const std::string &cText, bool lPlain) {
    return replaceMarkers(
        cText, lPlain,
        {"\xC2\xB2", "\xC2\xB3", "\xE2\x81\xB4", "\xE2\x81\xB5", "\xE2\x81\xB6", "\xE2\x81\xB7"});
}

std::string PRETVORI_SUBSCRIPT(const std::string &cText, bool lPlain) {
    return replaceMarkers(cText, lPlain,
                          {"\xE2\x82\x82", "\xE2\x82\x83", "\xE2\x82\x84", "\xE2\x82\x85",
                           "\xE2\x82\x86", "\xE2\x82\x87"});
}

QString cp1250ToQString(std::string_view bytes) {
    QString out;
    out.reserve(qsizetype(bytes.size()));
    for (char c : bytes) {
        unsigned char b = static_cast<unsigned char>(c);
        // Bytes below 0x80 map to the same code unit; higher bytes go through the table at b-0x80.
        out += QChar(b < 0x80 ? char16_t(b) : kCp1250High[b - 0x80]);
    }
    return out;
}

std::string qStringToCp1250(const QString &text) {
    std::string out;
    out.reserve(size_t(text.size()));
    for (QChar qc : text) {
        char16_t u = qc.unicode();
        if (u < 0x80) {
            out += char(u);
            continue;
        }
        // Reverse lookup by linear search. U+FFFD is never matched, so it becomes '?' like any
        // other character outside the code page. Each half of a surrogate pair also becomes '?'.
        char found = '?';
        for (size_t k = 0; k < kCp1250High.size(); ++k)
            if (kCp1250High[k] == u && u != 0xFFFD) {
                found = char(0x80 + k);
                break;
            }
        out += found;
    }
    return out;
}

QString textToQt(std::string_view text) {
    // The letter mode decides the encoding of std::string text on both directions of the Qt
    // boundary.
    if (G_ISUTF8())
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    return cp1250ToQString(text);
}

std::string textFromQt(const QString &text) {
    if (G_ISUTF8())
        return text.toUtf8().toStdString();
    return qStringToCp1250(text);
}

}   // namespace veldra
