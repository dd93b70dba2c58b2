/*
 * Formats a number by a picture such as "@EZ 9,999.99". parsePicture splits the "@" function
 * letters from the template and counts its digit positions; formatPicture lays a number field of
 * that width over the template, placing the marks; formatPictureWhole writes the exact amount when
 * that overflows, and BEZ_DECIM strips a zero fraction.
 */
#include "base/picture.h"

#include <algorithm>

#include "base/numbers.h"
#include "core/money.h"

namespace veldra {

namespace {

// eur swaps the decimal and grouping marks, zeroBlank prints zero as blanks, and point is the
// position of the template's first ".".
struct Picture {
    bool eur = false;
    bool zeroBlank = false;
    std::string_view tmpl;
    int whole = 0;   // "9" positions before the first "."
    int dec = 0;     // "9" positions after it
    size_t point = std::string_view::npos;
};

// Function letters end at the first space or tab and only E and Z are read; without that blank the
// template is empty. Only "9" positions are counted: "999.99" gives whole 3, dec 2.
Picture parsePicture(std::string_view pic) {
    Picture p;
    p.tmpl = pic;
    if (!pic.empty() && pic[0] == '@') {
        size_t end = pic.find_first_of(" \t");
        std::string_view fn =
            pic.substr(1, end == std::string_view::npos ? pic.size() - 1 : end - 1);
        for (char c : fn) {
            if (c == 'E' || c == 'e')
                p.eur = true;
            else if (c == 'Z' || c == 'z')
                p.zeroBlank = true;
        }
        p.tmpl = end == std::string_view::npos ? std::string_view() : pic.substr(end + 1);
    }
    p.point = p.tmpl.find('.');
    for (size_t i = 0; i < p.tmpl.size(); ++i)
        if (p.tmpl[i] == '9')
            (p.point != std::string_view::npos && i > p.point ? p.dec : p.whole)++;
    return p;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The field a template with no digit position before its point gives: ".50" for a value
// that rounds below 1, else the point followed by asterisks.
std::string fractionOnlyField(double v, int dec) {
    // With dec 2, 0.5 gives "0.50" and so ".50", while 1.5 gives "1.50" and so ".**".
    std::string f = numberField(v, dec + 2, dec);   // "0.50", " .50" never occurs
    std::string t = f;
    t.erase(0, t.find_first_not_of(' '));
    if (t.size() == size_t(dec) + 2 && t[0] == '0' && t[1] == '.')
        return t.substr(1);
    return "." + std::string(size_t(dec), '*');
}

}   // namespace

std::string formatPicture(double nValue, std::string_view cPicture) {
    Picture p = parsePicture(cPicture);
    if (p.zeroBlank && nValue == 0)
        return std::string(p.tmpl.size(), ' ');
    std::string field;
    if (p.whole == 0 && p.dec > 0)
        field = fractionOnlyField(nValue, p.dec);
    else
        field = numberField(nValue, p.whole + (p.dec > 0 ? p.dec + 1 : 0), p.dec);
    const char decMark = p.eur ? ',' : '.';
    const char groupMark = p.eur ? '.' : ',';
    std::string out;
    out.reserve(p.tmpl.size());
    size_t fi = 0;
    for (size_t i = 0; i < p.tmpl.size(); ++i) {
        char t = p.tmpl[i];
        if (t == '9') {
            out += fi < field.size() ? field[fi++] : ' ';
        } else if (t == '.' && i == p.point) {
            out += decMark;
            if (p.dec > 0 && fi < field.size())
                ++fi;   // the field's own point
        } else if (t == ',') {
            if (out.empty()) {
                out += ' ';
            } else if (isDigit(out.back())) {
                out += groupMark;
            } else if (out.back() == '-') {
                // The sign moves right so that it stays next to the first digit.
                out.back() = out.size() >= 2 ? out[out.size() - 2] : ' ';
                out += '-';
            } else {
                out += out.back();
            }
        } else {
            out += t;
        }
    }
    return out;
}

std::string formatPictureWhole(double nValue, std::string_view cPicture) {
    // Only an overflowed result is replaced, by the exact amount with p.dec decimals, grouped when
    // the template's whole part has a comma; it may be wider than the template.
    std::string out = formatPicture(nValue, cPicture);
    if (out.find('*') == std::string::npos)
        return out;
    const Picture p = parsePicture(cPicture);
    Money exact;
    if (p.dec > Money::kDecimals || !Money::fromDouble(nValue, exact))
        return out;   // not a number, or finer than an amount is kept
    const char decMark = p.eur ? ',' : '.';
    const char groupMark = p.eur ? '.' : ',';
    const std::string_view whole = p.tmpl.substr(0, p.point);
    if (whole.find(',') != std::string_view::npos)
        return exact.grouped(p.dec, groupMark, decMark);
    std::string plain = exact.text(p.dec);
    const auto point = plain.find('.');
    if (point != std::string::npos)
        plain[point] = decMark;
    return plain;
}

std::string FORMIRAJ_PICT(int nLen, int nDec, bool lEur, bool lGroup) {
    // The point takes a position: nLen 10, nDec 2 leaves 7 whole digits, "@Z 9,999,999.99" when
    // grouped.
    int whole = std::max(0, nDec > 0 ? nLen - nDec - 1 : nLen);
    std::string pic = lEur ? "@EZ " : "@Z ";
    for (int i = 0; i < whole; ++i) {
        if (lGroup && i > 0 && (whole - i) % 3 == 0)
            pic += ',';
        pic += '9';
    }
    if (nDec > 0)
        pic += "." + std::string(size_t(nDec), '9');
    return pic;
}

std::string BEZ_DECIM(double nValue, std::string_view cPicture) {
    std::string s = formatPicture(nValue, cPicture);
    if (parsePicture(cPicture).point == std::string_view::npos)
        return s;
    // From the right, zero digits turn blank and a mark reached that way too, then the text is
    // right-aligned at its width: "   12.00" becomes "      12", "   12.50" becomes "    12.5".
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] == '0') {
            s[i] = ' ';
        } else if (s[i] == ',' || s[i] == '.') {
            s[i] = ' ';
            break;
        } else {
            break;
        }
    }
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos)
        return std::string(s.size(), ' ');
    size_t b = s.find_last_not_of(' ');
    std::string t = s.substr(a, b - a + 1);
    return std::string(s.size() - t.size(), ' ') + t;
}

}   // namespace veldra
