#pragma once
// The one dynamic value of the system: what a cell of a report row, a field of a table,
// a global setting or an entry field of a dialog holds when its type is not fixed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veldra {

// A calendar day as a Julian day number; 0 is the empty date.
struct Date {
    std::int64_t jd = 0;
    bool empty() const { return jd == 0; }
    static Date fromYmd(int y, int m, int d);   // empty when the day does not exist
    void toYmd(int &y, int &m, int &d) const;   // 0/0/0 for the empty date
    int dayOfWeek() const;                      // 1 = Sunday .. 7 = Saturday
    auto operator<=>(const Date &) const = default;
};

// A number remembers how many decimals it carries; the plain text form shows that many.
struct Number {
    double v = 0;
    int dec = 0;
};

class Value;
using List = std::vector<Value>;
// A callback (code block): called with its arguments, answers a value.
using Callback = std::function<Value(List &)>;

class Value {
public:
    enum class Type { Nil, Text, Number, Date, Logical, List, Callback };

    Value() = default;
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char *s) : v_(std::string(s ? s : "")) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(double d, int dec) : v_(Number{d, dec}) {}
    Value(Number n) : v_(n) {}
    Value(int i) : v_(Number{double(i), 0}) {}
    Value(long long i) : v_(Number{double(i), 0}) {}
    Value(Date d) : v_(d) {}
    Value(bool b) : v_(b) {}
    Value(List l) : v_(std::make_shared<List>(std::move(l))) {}
    Value(Callback cb) : v_(std::make_shared<Callback>(std::move(cb))) {}
    // A plain double carries the decimals of its plain text form (see numberDecimals).
    static Value number(double d);

    Type type() const { return Type(v_.index()); }
    bool isNil() const { return type() == Type::Nil; }
    bool isText() const { return type() == Type::Text; }
    bool isNumber() const { return type() == Type::Number; }
    bool isDate() const { return type() == Type::Date; }
    bool isLogical() const { return type() == Type::Logical; }
    bool isList() const { return type() == Type::List; }
    bool isCallback() const { return type() == Type::Callback; }
    // One-letter type as the system names it: U C N D L A B.
    char typeLetter() const;

    // Accessors answer a neutral value for another type: "", 0, the empty date, false, {}.
    const std::string &text() const;
    double num() const;
    int decimals() const;
    Number numberValue() const;
    Date date() const;
    bool logical() const;
    const List &list() const;
    List &list();                       // a Nil value becomes an empty list first
    Value call(List args = {}) const;   // Nil when not a callback

    // Ordinary comparison: a right-hand text shorter than the left takes part only with its
    // own length, an empty right-hand text equals anything. Values of other types compare
    // by value; values of different types are never equal and order by type.
    int compare(const Value &rhs) const;
    bool equals(const Value &rhs) const { return compare(rhs) == 0; }
    // Exact equality: whole texts, same type, same value.
    bool exactlyEquals(const Value &rhs) const;

    friend bool operator==(const Value &a, const Value &b) { return a.exactlyEquals(b); }

private:
    bool sameObject(const Value &rhs) const;   // lists and callbacks compare by identity
    std::variant<std::monostate, std::string, Number, Date, bool, std::shared_ptr<List>,
                 std::shared_ptr<Callback>>
        v_;
};

// The text of a text value; nothing for any other type (an absent optional argument).
std::optional<std::string> textOrNull(const Value &v);

// Ordinary text comparison of the system (see Value::compare).
int compareText(std::string_view lhs, std::string_view rhs);

}   // namespace veldra
