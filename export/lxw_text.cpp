/*
 * Turns texts into what a workbook cell or file name can take. sequenceAt decodes one UTF-8
 * character and rejects malformed, overlong, surrogate, noncharacter and out-of-range sequences.
 * The validity check, the repair, the Windows-1250 conversion and the cell-length cut all step
 * through a text with it. The file-name routine chains code-page conversion, IZBACI_SMETNJE,
 * control-byte removal, UTF-8 repair and cutFileName. The remaining helpers read column members
 * and colour values and give a neutral result for a value of the wrong type.
 */
#include "export/lxw_text.h"

#include <algorithm>
#include <cmath>

#include <xlsxwriter.h>

#include "base/codepage.h"
#include "base/files.h"

namespace veldra {

namespace {

// Length of the well-formed UTF-8 sequence at text[i] that encodes a character an XML
// document may carry; 0 when there is none.
std::size_t sequenceAt(const std::string &t, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
    unsigned char c = b(i);
    if (c < 0x80)
        return 1;
    std::size_t n;
    char32_t cp;
    // Leads C0 and C1 could only start an overlong two-byte form, so they are left out; leads from
    // F5 up could only encode characters above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, so the loop below never reads
    // past the text.
    if (i + n > t.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Example: E0 80 80 decodes to 0 with n 3, which is below 0x800, so it is overlong and
    // rejected.
    bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    bool nonChar = cp == 0xFFFE || cp == 0xFFFF;
    if (overlong || surrogate || nonChar || cp > 0x10FFFF)
        return 0;
    return n;
}

const char kReplacement[] = "\xEF\xBF\xBD";

}   // namespace

std::string IZBACI_XLSX_SMETNJE(const std::string &cText) {
    std::string out;
    out.reserve(cText.size());
    for (std::size_t i = 0; i < cText.size(); ++i) {
        // Near the end, compare sees fewer than three bytes and cannot match; on a match, i += 2
        // plus the loop's own step skips all three bytes of the dash.
        if (cText.compare(i, 3, "\xE2\x80\x93") == 0) {
            out += '-';
            i += 2;
        } else {
            out += cText[i];
        }
    }
    return out;
}

bool lxwIsValidUtf8(const std::string &cText) {
    for (std::size_t i = 0; i < cText.size();) {
        std::size_t n = sequenceAt(cText, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string lxwRepairUtf8(const std::string &cText) {
    if (lxwIsValidUtf8(cText))
        return cText;
    std::string out;
    out.reserve(cText.size() + 8);
    for (std::size_t i = 0; i < cText.size();) {
        std::size_t n = sequenceAt(cText, i);
        if (n == 0) {
            out += kReplacement;
            // Only one byte is replaced per step, so a bad run of three bytes gives three U+FFFD
            // and the next valid character is still found.
            ++i;
        } else {
            out.append(cText, i, n);
            i += n;
        }
    }
    return out;
}

std::string lxwFromCp1250(const std::string &cText) {
    // Valid UTF-8 returns first, so a UTF-8 text is never converted a second time.
    if (lxwIsValidUtf8(cText))
        return cText;
    std::string converted = CP1250TOUTF8(cText);
    if (lxwIsValidUtf8(converted))
        return converted;
    // Bytes the letter conversion does not know: the whole code page decides.
    return lxwRepairUtf8(cp1250ToQString(cText).toUtf8().toStdString());
}

std::string lxwLimitCellText(const std::string &cText) {
    constexpr std::size_t kMaxChars = 32767;
    // A text of at most the limit in bytes has at most that many characters, so only longer texts
    // are scanned; an invalid byte counts as one character. Example: 40,000 bytes of two-byte
    // letters are 20,000 characters, so the whole text is kept.
    if (cText.size() <= kMaxChars)
        return cText;
    std::size_t chars = 0, i = 0;
    while (i < cText.size() && chars < kMaxChars) {
        std::size_t n = sequenceAt(cText, i);
        i += n ? n : 1;
        ++chars;
    }
    return cText.substr(0, i);
}

std::string lxwFileBase(const std::string &cTitle, bool lUtf8) {
    std::string name = UTF8TOCP1250(cTitle, true, !lUtf8);
    if (lUtf8)
        name = CP1250TOUTF8(name);
    name = IZBACI_SMETNJE(name);
    std::string clean;
    for (char ch : name) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (u >= 0x20 && u != 0x7F)
            clean += ch;
    }
    clean = lxwRepairUtf8(clean);
    // Room for ".xlsx" and a free-name number within the 255 bytes of a file name.
    clean = cutFileName(clean);
    // An empty name, "." and ".." cannot name a file of their own, so they become "_".
    if (clean.empty() || clean == "." || clean == "..")
        clean = "_";
    return clean;
}

int lxwWholeNumber(const Value &v) {
    if (!v.isNumber() || !std::isfinite(v.num()))
        return 0;
    double d = v.num();
    // Clamping before the int conversion keeps out-of-range doubles away from it; within range the
    // conversion truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
    if (d > 1e6)
        return 1000000;
    if (d < -1e6)
        return -1000000;
    return int(d);
}

std::string lxwColumnType(const MyKOLONA &k) {
    return k.TIP.isText() ? k.TIP.text() : std::string();
}

bool lxwIsVisible(const MyKOLONA &k) {
    return !(k.lVIDLJIVA.isLogical() && !k.lVIDLJIVA.logical());
}

std::optional<int> lxwColourNumber(const Value &v) {
    if (v.isNumber() && std::isfinite(v.num()))
        return int(std::llround(v.num())) & 0xFFFFFF;
    if (v.isList() && v.list().size() >= 3) {
        const List &l = v.list();
        auto comp = [](const Value &c) { return std::clamp(lxwWholeNumber(c), 0, 255); };
        return comp(l[0]) * 65536 + comp(l[1]) * 256 + comp(l[2]);
    }
    return std::nullopt;
}

unsigned lxwColour(int nColour) {
    nColour &= 0xFFFFFF;
    // Masking comes first, so 0x1000000 also ends up as black, not as no colour.
    return nColour == 0 ? unsigned(LXW_COLOR_BLACK) : unsigned(nColour);
}

}   // namespace veldra
