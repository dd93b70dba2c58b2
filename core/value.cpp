/*
 * Implements the dynamic value over a std::variant whose alternative index is the Type, and the
 * Julian-day dates it can hold. Typed accessors answer a neutral value on a type mismatch, and the
 * const accessors that return references point at file-level empty objects. compare orders values
 * first by type, then by content: texts through compareText, lists and callbacks by identity.
 * exactlyEquals differs from compare only for texts, which must match whole.
 */
#include "core/value.h"

#include <charconv>
#include <cstring>

namespace veldra {

namespace {
// These static empty objects let text() and list() return a reference whatever the value's type.
const std::string kEmptyText;
const List kEmptyList;
}   // namespace

// Julian day number from a proleptic Gregorian date (Fliegel and Van Flandern).
Date Date::fromYmd(int y, int m, int d) {
    // Years outside 1..9999 and days that do not exist give the empty date (jd 0).
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return {};
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int dim = days[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > dim)
        return {};
    // Months are counted from March, so the leap day falls at the end of the year. Example:
    // 2000-01-01 gives a = 1, yy = 6799, mm = 10 and Julian day 2451545.
    std::int64_t a = (14 - m) / 12;
    std::int64_t yy = y + 4800 - a;
    std::int64_t mm = m + 12 * a - 3;
    return Date{d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045};
}

void Date::toYmd(int &y, int &m, int &d) const {
    if (empty()) {
        y = m = d = 0;
        return;
    }
    // Inverse of fromYmd: 2451545 gives back 2000, 1, 1.
    std::int64_t a = jd + 32044;
    std::int64_t b = (4 * a + 3) / 146097;
    std::int64_t c = a - 146097 * b / 4;
    std::int64_t dd = (4 * c + 3) / 1461;
    std::int64_t e = c - 1461 * dd / 4;
    std::int64_t mm = (5 * e + 2) / 153;
    d = int(e - (153 * mm + 2) / 5 + 1);
    m = int(mm + 3 - 12 * (mm / 10));
    y = int(100 * b + dd - 4800 + mm / 10);
}

int Date::dayOfWeek() const {
    if (empty())
        return 0;
    // Example: Julian day 2451545 (2000-01-01, a Saturday) gives (2451545 + 1) % 7 = 6, and adding
    // 1 gives 7.
    return int((jd + 1) % 7) + 1;
}

Value Value::number(double d) {
    // Decimals of the 15-significant-digit text of d. std::to_chars, not printf: under a
    // Serbian locale printf writes a decimal comma and the decimals would be lost.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
    // If the conversion fails, the text is empty and the decimals stay 0.
    std::string_view txt(buf, res.ec == std::errc() ? size_t(res.ptr - buf) : 0);
    size_t e = txt.find('e');
    std::string_view mant = txt.substr(0, e);
    int dec = 0;
    if (size_t dot = mant.find('.'); dot != std::string_view::npos)
        dec = int(mant.size() - dot - 1);
    if (e != std::string_view::npos) {
        int exp = 0;
        std::string_view ex = txt.substr(e + 1);
        if (!ex.empty() && ex[0] == '+')
            ex.remove_prefix(1);
        std::from_chars(ex.data(), ex.data() + ex.size(), exp);
        // An exponent moves the point. 1.5e-07 has one decimal in its mantissa and 1 + 7 = 8 in
        // all; 1e+20 has none.
        dec = dec - exp > 0 ? dec - exp : 0;
    }
    return Value(d, dec);
}

char Value::typeLetter() const {
    switch (type()) {
    case Type::Nil:
        return 'U';
    case Type::Text:
        return 'C';
    case Type::Number:
        return 'N';
    case Type::Date:
        return 'D';
    case Type::Logical:
        return 'L';
    case Type::List:
        return 'A';
    case Type::Callback:
        return 'B';
    }
    return 'U';
}

const std::string &Value::text() const {
    if (auto p = std::get_if<std::string>(&v_))
        return *p;
    return kEmptyText;
}

double Value::num() const {
    if (auto p = std::get_if<Number>(&v_))
        return p->v;
    return 0;
}

int Value::decimals() const {
    if (auto p = std::get_if<Number>(&v_))
        return p->dec;
    return 0;
}

Number Value::numberValue() const {
    if (auto p = std::get_if<Number>(&v_))
        return *p;
    return {};
}

Date Value::date() const {
    if (auto p = std::get_if<Date>(&v_))
        return *p;
    return {};
}

bool Value::logical() const {
    if (auto p = std::get_if<bool>(&v_))
        return *p;
    return false;
}

const List &Value::list() const {
    if (auto p = std::get_if<std::shared_ptr<List>>(&v_))
        return **p;
    return kEmptyList;
}

// Any value that is not a list, not only Nil, is replaced by a new empty list.
List &Value::list() {
    if (!isList())
        v_ = std::make_shared<List>();
    return *std::get<std::shared_ptr<List>>(v_);
}

Value Value::call(List args) const {
    if (auto p = std::get_if<std::shared_ptr<Callback>>(&v_))
        return (**p) ? (**p)(args) : Value();
    return {};
}

std::optional<std::string> textOrNull(const Value &v) {
    if (v.isText())
        return v.text();
    return std::nullopt;
}

int compareText(std::string_view lhs, std::string_view rhs) {
    // Only the right-hand length counts: "ABCD" against "AB" gives 0, "AB" against "ABCD" gives
    // -1, and anything against "" gives 0.
    if (rhs.size() < lhs.size())
        lhs = lhs.substr(0, rhs.size());
    int c = lhs.compare(rhs);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool Value::sameObject(const Value &rhs) const {
    if (isList())
        return std::get<std::shared_ptr<List>>(v_) == std::get<std::shared_ptr<List>>(rhs.v_);
    if (isCallback())
        return std::get<std::shared_ptr<Callback>>(v_) ==
               std::get<std::shared_ptr<Callback>>(rhs.v_);
    return false;
}

int Value::compare(const Value &rhs) const {
    // Types order by their enumerator, which is also the variant index, so any Nil sorts before
    // any Text.
    if (type() != rhs.type())
        return type() < rhs.type() ? -1 : 1;
    switch (type()) {
    case Type::Nil:
        return 0;
    case Type::Text:
        return compareText(text(), rhs.text());
    case Type::Number:
        return num() < rhs.num() ? -1 : (num() > rhs.num() ? 1 : 0);
    case Type::Date:
        return date() < rhs.date() ? -1 : (date() > rhs.date() ? 1 : 0);
    case Type::Logical:
        return int(logical()) - int(rhs.logical());
    case Type::List:
    case Type::Callback:
        // Two different lists order by the addresses of the two Value objects, not by their
        // content.
        return sameObject(rhs) ? 0 : (this < &rhs ? -1 : 1);
    }
    return 0;
}

bool Value::exactlyEquals(const Value &rhs) const {
    if (type() != rhs.type())
        return false;
    if (isText())
        return text() == rhs.text();
    return compare(rhs) == 0;
}

}   // namespace veldra
