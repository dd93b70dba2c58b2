/*
 * Formats numbers as fixed-width decimal text and reads numbers back from text in either grouping
 * convention, carrying with each number the count of decimals it shows. Formatting goes from
 * numberText to numberField to scaledDigits, which rounds on decimal digits rather than on the
 * binary double. Reading goes through readNumberRaw after E2VAL, XVAL or INTELI_VAL have stripped
 * group marks and made the decimal mark a point. Division by zero is routed to the run-time error
 * handler.
 */
#include "base/numbers.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/dates.h"
#include "core/error.h"

namespace veldra {

namespace {

// round(|v| * 10^dec) as a decimal digit string. |v| is first taken to the 15 significant
// digits every double holds faithfully, so 2.675, 8.995 and 1.005 round as written (to 2.68,
// 9.00, 1.01) although none is exact in binary; then half away from zero on those digits.
std::string scaledDigits(double av, int dec) {
    if (av == 0)
        return "0";
    char buf[64];
    constexpr int kDigits = 15;
    // Scientific form with 14 digits after the point gives 15 significant digits; sig takes the
    // lead digit and the 14 after the point, dropping the point itself.
    auto res = std::to_chars(buf, buf + sizeof buf, av, std::chars_format::scientific, kDigits - 1);
    std::string_view sci(buf, size_t(res.ptr - buf));   // d.dddddddddddddde[+-]xx
    std::string sig;
    sig += sci[0];
    sig.append(sci.substr(2, kDigits - 1));
    int exp = 0;
    size_t epos = sci.find('e');
    // The exponent is read after the 'e', skipping a '+' but keeping a '-'.
    std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exp);
    // For 2.675 with dec 2: sig is 267500000000000, exp 0, so shift is 0 - 14 + 2 = -12.
    long long shift = (long long)exp - (kDigits - 1) + dec;   // value = sig * 10^shift
    std::string n;
    if (shift >= 0) {
        n = sig + std::string(size_t(shift), '0');
    } else {
        long long cut = -shift;
        if (cut > kDigits)
            return "0";
        // The first dropped digit decides rounding: 2.675 keeps 267, sig[3] is 5, giving 268. When
        // cut is 15 nothing is kept but sig[0] still rounds: 0.006 at dec 2 becomes 1, 0.004
        // becomes 0.
        size_t keep = size_t(kDigits - cut);
        n = sig.substr(0, keep);
        if (sig[keep] >= '5') {
            size_t i = n.size();
            // A carry turns trailing nines to zeros, and a leading 1 is added when all were nines:
            // 9.995 at dec 2 keeps 999, then gives 1000.
            while (i > 0 && n[i - 1] == '9')
                n[--i] = '0';
            if (i == 0)
                n.insert(n.begin(), '1');
            else
                ++n[i - 1];
        }
        if (n.empty())
            return "0";
    }
    size_t nz = n.find_first_not_of('0');
    return nz == std::string::npos ? "0" : n.substr(nz);
}

// Reading stops at the first character that is neither a digit nor the first point: "  -12.50abc"
// gives -12.5 carrying 2 decimals, and a text without digits gives 0 with 0 decimals.
Number readNumberRaw(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        neg = s[i++] == '-';
    std::string digits;
    int dec = 0;
    bool point = false, any = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            any = true;
            if (point)
                ++dec;
        } else if (c == '.' && !point) {
            point = true;
            digits += c;
        } else {
            break;
        }
    }
    if (!any)
        return {0, 0};
    double v = 0;
    // A leading point gets a zero in front, so the parsed text starts with a digit.
    if (digits[0] == '.')
        digits.insert(digits.begin(), '0');
    auto res =
        std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::fixed);
    if (res.ec == std::errc::result_out_of_range)
        v = DBL_MAX;   // stays finite and shows as asterisks
    return {neg ? -v : v, dec};
}

std::string withoutChar(std::string_view s, char drop) {
    std::string out;
    for (char c : s)
        if (c != drop)
            out += c;
    return out;
}

std::string trimmed(std::string_view s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos)
        return {};
    size_t b = s.find_last_not_of(' ');
    return std::string(s.substr(a, b - a + 1));
}

// Decides when XLS_VAL answers the empty value of the target type; a callback never counts as
// empty.
bool isEmptyValue(const Value &x) {
    switch (x.type()) {
    case Value::Type::Nil:
        return true;
    case Value::Type::Text:
        return x.text().find_first_not_of(' ') == std::string::npos;
    case Value::Type::Number:
        return x.num() == 0;
    case Value::Type::Date:
        return x.date().empty();
    case Value::Type::Logical:
        return !x.logical();
    case Value::Type::List:
        return x.list().empty();
    case Value::Type::Callback:
        return false;
    }
    return false;
}

}   // namespace

std::string numberField(double nValue, int nWidth, int nDec) {
    nWidth = std::max(0, nWidth);
    nDec = std::max(0, nDec);
    if (!std::isfinite(nValue))
        return std::string(size_t(nWidth), '*');
    std::string n = scaledDigits(std::fabs(nValue), nDec);
    // A value that rounds to zero loses its sign: -0.001 with 2 decimals shows as 0.00.
    bool neg = nValue < 0 && n != "0";
    // Short digit strings are zero-padded so a whole part exists: digits 5 with 2 decimals become
    // 005, giving 0.05.
    if (n.size() <= size_t(nDec))
        n.insert(0, size_t(nDec) + 1 - n.size(), '0');
    std::string text = neg ? "-" : "";
    text.append(n, 0, n.size() - size_t(nDec));
    if (nDec > 0) {
        text += '.';
        text.append(n, n.size() - size_t(nDec), std::string::npos);
    }
    if (text.size() > size_t(nWidth))
        return std::string(size_t(nWidth), '*');
    return std::string(size_t(nWidth) - text.size(), ' ') + text;
}

std::string numberText(double nValue, int nDec) {
    nDec = std::max(0, nDec);
    // The width is the whole part plus the point and decimals: 12.5 with 2 decimals fills 13
    // characters.
    int whole = (nValue > 9999999999.0 || nValue < -999999999.0) ? 20 : 10;
    return numberField(nValue, whole + (nDec > 0 ? nDec + 1 : 0), nDec);
}

std::string numberText(Number n) { return numberText(n.v, n.dec); }

std::string numberTextTrim(double nValue, int nDec) { return trimmed(numberText(nValue, nDec)); }

std::string numberTextTrim(Number n) { return numberTextTrim(n.v, n.dec); }

int numberDecimals(double nValue) {
    if (!std::isfinite(nValue))
        return 0;
    return Value::number(nValue).decimals();
}

Number sumNumbers(Number a, Number b) { return {a.v + b.v, std::max(a.dec, b.dec)}; }
Number diffNumbers(Number a, Number b) { return {a.v - b.v, std::max(a.dec, b.dec)}; }
Number productNumbers(Number a, Number b) { return {a.v * b.v, a.dec + b.dec}; }
Number quotientNumbers(Number a, Number b) { return {divide(a.v, b.v), 2}; }

double divide(double a, double b) {
    if (b != 0)
        return a / b;
    // Both operands go into the error record with the decimals their text shows, and substitution
    // is allowed; a handler answer that is not a numeric substitute leaves 0.
    ErrorRecord rec;
    rec.genCode = GenCode::ZeroDiv;
    rec.subSystem = "BASE";
    rec.subCode = GenCode::ZeroDiv;
    rec.description = "Deljenje nulom";
    rec.operation = "/";
    rec.args = {Value(a, numberDecimals(a)), Value(b, numberDecimals(b))};
    rec.canSubstitute = true;
    ErrorAnswer ans = raiseError(rec);
    if (ans.action == ErrorAction::Substitute && ans.substitute.isNumber())
        return ans.substitute.num();
    return 0;
}

Number readNumber(std::string_view cText) { return readNumberRaw(cText); }

Number E2VAL(std::string_view cText) {
    // Every point is dropped, then commas turn into points: "1.234,56" becomes "1234.56".
    std::string s = withoutChar(cText, '.');
    std::replace(s.begin(), s.end(), ',', '.');
    return readNumberRaw(s);
}

Number XVAL(std::string_view cText) { return readNumberRaw(withoutChar(cText, ',')); }

Number INTELI_VAL(std::string_view cText, bool lDotGroups) {
    std::string s = trimmed(cText);
    // The later of the last comma and the last point is taken as the decimal mark: "1.234,56" goes
    // to E2VAL and "1,234.56" to XVAL, both 1234.56. A lone point is decimal unless lDotGroups, so
    // "1.234" is 1.234 or 1234.
    size_t comma = s.rfind(','), dot = s.rfind('.');
    bool hasComma = comma != std::string::npos, hasDot = dot != std::string::npos;
    if (!hasComma && !hasDot)
        return readNumberRaw(s);
    if (!hasComma)
        return lDotGroups ? E2VAL(s) : readNumberRaw(s);
    if (!hasDot)
        return E2VAL(s);
    return comma > dot ? E2VAL(s) : XVAL(s);
}

Value XLS_VAL(const Value &xValue, std::string_view cType, bool lWhole) {
    // Only a one-letter type C, N or D in either case is accepted; "CN" or an empty type gives the
    // absent value.
    char type = cType.empty() ? ' ' : char(std::toupper(static_cast<unsigned char>(cType[0])));
    if (cType.size() != 1 || (type != 'C' && type != 'N' && type != 'D'))
        return {};
    // An empty cell (blank text, zero, empty date, false, empty list or nil) gives the target
    // type's empty value before any conversion.
    if (isEmptyValue(xValue)) {
        if (type == 'C')
            return Value(std::string());
        if (type == 'N')
            return Value(0);
        return Value(Date{});
    }
    switch (xValue.type()) {
    case Value::Type::Text:
        if (type == 'C')
            return Value(trimmed(xValue.text()));
        if (type == 'N')
            return Value(INTELI_VAL(xValue.text()));
        return Value(CTOD(xValue.text()));
    case Value::Type::Number:
        // With lWhole a number becomes text without decimals; otherwise it shows the decimals it
        // carries. A number into a date, or a date into a number, gives the empty value of that
        // type.
        if (type == 'C')
            return Value(lWhole ? numberTextTrim(xValue.num(), 0)
                                : numberTextTrim(xValue.numberValue()));
        if (type == 'N')
            return xValue;
        return Value(Date{});
    case Value::Type::Date:
        if (type == 'C')
            return Value(DTOC(xValue.date()));
        if (type == 'N')
            return Value(0);
        return xValue;
    default:
        return {};
    }
}

std::string VAR2STR(const Value &xValue) {
    switch (xValue.type()) {
    case Value::Type::Text:
        return xValue.text();
    case Value::Type::Date:
        return DTOC(xValue.date());
    case Value::Type::Number:
        return numberText(xValue.numberValue());
    default:
        return {};
    }
}

std::string X2STR(const Value &xValue, bool lSingle) {
    switch (xValue.type()) {
    case Value::Type::Nil:
        return "<nil>";
    case Value::Type::Text: {
        const char q = lSingle ? '\'' : '"';
        return q + xValue.text() + q;
    }
    case Value::Type::Number:
        return numberTextTrim(xValue.numberValue());
    case Value::Type::Logical:
        return xValue.logical() ? ".T." : ".F.";
    case Value::Type::Date:
        return "CTOD(\"" + DTOC(xValue.date()) + "\")";
    case Value::Type::List:
        return "<niz>";
    default:
        return "<nepoznato>";
    }
}

bool EQ(double nA, double nB) { return std::fabs(nA - nB) < 0.0001; }

bool BETWEEN(const Value &xValue, const Value &xLow, const Value &xHigh) {
    return xValue.compare(xLow) >= 0 && xValue.compare(xHigh) <= 0;
}

double MM2PT(double nMm) { return nMm * 2.8346; }
double MM2PTX(double nMm) { return MM2PT(nMm) / 0.75; }

}   // namespace veldra
