#include "core/money.h"

#include <charconv>

namespace veldra {

namespace {

using Rep = Money::Rep;

// Computes 10^n by repeated multiplication; an n of zero or less gives 1.
Rep pow10(int n) {
    Rep r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// Whole units divided by 10^k, the remainder rounded half away from zero.
Rep divRound(Rep v, Rep divisor) {
    // Division truncates toward zero, so q has the smaller magnitude and r carries v's sign.
    // Example: v = -25 with divisor 10 gives q = -2 and r = -5; twice is 10, which reaches the
    // divisor, so the result is -3.
    const Rep q = v / divisor, r = v % divisor;
    if (r == 0)
        return q;
    const Rep twice = (r < 0 ? -r : r) * 2;
    if (twice >= divisor)
        return v < 0 ? q - 1 : q + 1;
    return q;
}

// Gives the decimal digits of a non-negative count, most significant first, and never an empty
// string.
std::string digitsOf(Rep v) {   // v >= 0
    if (v == 0)
        return "0";
    std::string s;
    while (v > 0) {
        s.insert(s.begin(), char('0' + int(v % 10)));
        v /= 10;
    }
    return s;
}

}   // namespace

// Example: units 12345 (1.2345) at dec 2 gives step 100, divRound gives 123, and the result is
// 12300 (1.23). A negative dec counts as 0.
Money Money::rounded(int dec) const {
    if (dec >= kDecimals)
        return *this;
    if (dec < 0)
        dec = 0;
    const Rep step = pow10(kDecimals - dec);
    return fromUnits(divRound(units_, step) * step);
}

double Money::toDouble() const {
    // Below 2^53 the units are an exact double and one correctly rounded division gives the
    // nearest double; larger amounts go through their text.
    constexpr Rep exact = Rep(1) << 53;
    if (units_ < exact && units_ > -exact)
        return double(static_cast<long long>(units_)) / double(kUnit);
    const std::string t = text();
    double d = 0;
    // from_chars reads the full decimal text to the nearest double; d keeps 0 if nothing parses.
    std::from_chars(t.data(), t.data() + t.size(), d);
    return d;
}

std::string Money::text(int dec) const {
    if (dec < 0)
        dec = 0;
    if (dec > kDecimals)
        dec = kDecimals;
    // The sign is taken from the value after rounding. So units -4 (-0.0004) at dec 2 round to 0
    // and print "0.00", not "-0.00".
    const Rep scaled = divRound(units_, pow10(kDecimals - dec));   // in units of 10^-dec
    const Rep mag = scaled < 0 ? -scaled : scaled;
    std::string digits = digitsOf(mag);
    // Pads with zeros so that at least one digit stands before the point. Example: scaled 5 at dec
    // 2 becomes "005", which prints as "0.05".
    if (int(digits.size()) <= dec)
        digits.insert(0, std::size_t(dec + 1 - int(digits.size())), '0');
    std::string out = scaled < 0 ? "-" : "";
    out += digits.substr(0, digits.size() - std::size_t(dec));
    if (dec > 0)
        out += "." + digits.substr(digits.size() - std::size_t(dec));
    return out;
}

std::string Money::grouped(int dec, char groupMark, char decimalMark) const {
    const std::string plain = text(dec);
    const bool neg = !plain.empty() && plain[0] == '-';
    const std::size_t start = neg ? 1 : 0;
    std::size_t point = plain.find('.');
    if (point == std::string::npos)
        point = plain.size();
    std::string out = neg ? "-" : "";
    for (std::size_t i = start; i < point; ++i) {
        if (i > start && (point - i) % 3 == 0)
            out += groupMark;
        out += plain[i];
    }
    if (point < plain.size())
        out += decimalMark + plain.substr(point + 1);
    return out;
}

int Money::integerDigits(int dec) const {
    const Rep whole = rounded(dec).units_ / kUnit;
    return int(digitsOf(whole < 0 ? -whole : whole).size());
}

// out stays zero unless read succeeds. Text such as "inf" or "nan" fails as NotANumber, and more
// than kMaxIntegerDigits whole digits fail as TooLarge.
bool Money::fromDouble(double value, Money &out) {
    out = Money();
    char buf[512];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return ec == std::errc() &&
           read(std::string_view(buf, std::size_t(end - buf)), out) == Read::Ok;
}

Money::Read Money::read(std::string_view s, Money &out) {
    out = Money();
    if (s.empty())
        return Read::Empty;
    std::size_t i = 0;
    bool neg = false;
    if (s[i] == '+' || s[i] == '-') {
        neg = s[i] == '-';
        ++i;
    }
    Rep whole = 0, frac = 0;
    int intDigits = 0, fracDigits = 0;
    bool point = false, anyDigit = false, leadingZeros = true;
    int roundDigit = -1;   // the fifth decimal; later ones cannot change a half-up rounding
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.') {
            if (point)
                return Read::NotANumber;
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return Read::NotANumber;
        anyDigit = true;
        const int d = c - '0';
        if (!point) {
            // Leading zeros neither count toward kMaxIntegerDigits nor change whole, so "0007"
            // reads as 7.
            if (leadingZeros && d == 0)
                continue;
            leadingZeros = false;
            if (++intDigits > kMaxIntegerDigits)
                return Read::TooLarge;
            whole = whole * 10 + d;
        } else if (fracDigits < kDecimals) {
            frac = frac * 10 + d;
            ++fracDigits;
        } else if (roundDigit < 0) {
            roundDigit = d;
        }
    }
    if (!anyDigit)
        return Read::NotANumber;
    // Scales the decimals read to exactly four places: ".5" gives frac 5, which becomes 5000.
    for (int k = fracDigits; k < kDecimals; ++k)
        frac *= 10;
    Rep units = whole * kUnit + frac;
    if (roundDigit >= 5)   // half away from zero: the magnitude rounds up
        ++units;
    out = fromUnits(neg ? -units : units);
    return Read::Ok;
}

}   // namespace veldra
