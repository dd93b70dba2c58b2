#pragma once
// Money: an exact decimal amount in whole ten-thousandths. Journal amounts carry at most four
// decimals, so reading, adding, subtracting and multiplying by whole numbers stay exact. The
// count is a 128-bit integer: a 20-digit amount is held exactly, and sums of millions of them
// cannot overflow. An amount becomes a double only where a library wants one, after it has
// been rounded once, half away from zero, to the decimals shown or stored.
#include <compare>
#include <string>
#include <string_view>

namespace veldra {

class Money {
public:
    using Rep = __int128;
    static constexpr int kDecimals = 4;
    static constexpr Rep kUnit = 10000;   // units per whole amount

    constexpr Money() = default;
    static constexpr Money fromUnits(Rep units) {
        Money m;
        m.units_ = units;
        return m;
    }
    static constexpr Money whole(long long v) { return fromUnits(Rep(v) * kUnit); }

    constexpr Rep units() const { return units_; }
    constexpr bool isZero() const { return units_ == 0; }
    constexpr bool negative() const { return units_ < 0; }

    // Rounded half away from zero to `dec` decimals (0..4).
    Money rounded(int dec) const;
    // The double nearest to the exact value.
    double toDouble() const;
    // Plain text with a point and exactly `dec` decimals, rounded half away from zero:
    // "-1234.50"; never "-0.00".
    std::string text(int dec = kDecimals) const;
    // The same text with a mark between groups of three digits and `decimalMark` before the
    // decimals: every digit of any amount, for a screen that must not hide one.
    std::string grouped(int dec, char groupMark, char decimalMark) const;
    // Digits before the point once rounded to `dec` decimals (1 for values below one).
    int integerDigits(int dec) const;

    // How a text reads as an amount.
    enum class Read {
        Ok,           // a whole number: optional sign, digits, at most one point
        Empty,        // nothing at all (reads as 0)
        NotANumber,   // anything else: letters, exponents, commas, inner blanks, odd signs
        TooLarge,     // more integer digits than kMaxIntegerDigits
    };
    static constexpr int kMaxIntegerDigits = 24;
    // Reads an already trimmed text. More than four decimals are rounded half away from zero.
    static Read read(std::string_view text, Money &out);
    // The amount a double stands for: its shortest text that reads back as the same double,
    // so 1566217697.8 is 1566217697.80 and not the binary neighbour below it. False for a
    // value that is not a finite number or has more than kMaxIntegerDigits digits.
    static bool fromDouble(double value, Money &out);

    constexpr Money operator-() const { return fromUnits(-units_); }
    constexpr Money &operator+=(Money o) {
        units_ += o.units_;
        return *this;
    }
    constexpr Money &operator-=(Money o) {
        units_ -= o.units_;
        return *this;
    }
    friend constexpr Money operator+(Money a, Money b) { return a += b; }
    friend constexpr Money operator-(Money a, Money b) { return a -= b; }
    friend constexpr Money operator*(Money a, long long k) { return fromUnits(a.units_ * k); }
    friend constexpr Money operator*(long long k, Money a) { return a * k; }
    friend constexpr bool operator==(Money a, Money b) { return a.units_ == b.units_; }
    friend constexpr std::strong_ordering operator<=>(Money a, Money b) {
        return a.units_ <=> b.units_;
    }

private:
    Rep units_ = 0;
};

}   // namespace veldra
