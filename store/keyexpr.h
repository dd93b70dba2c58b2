#pragma once
// Index key expressions: field names joined with "+", DTOS(), UPPER(), STR(). A single N
// or D field gives a numeric/date key (8 bytes, sortable double), a single L field a 1-byte
// key; everything else is a character key of the summed width.
#include <memory>
#include <string>

#include "store/table.h"

namespace veldra::store::detail {

enum class KeyKind { Char, Numeric, Logical };

struct FieldLayout {
    Structure fields;
    std::vector<int> offsets;   // byte offset of each field inside the record (flag at 0)
};

class KeyExpr {
public:
    KeyExpr();
    ~KeyExpr();
    KeyExpr(KeyExpr &&) noexcept;
    KeyExpr &operator=(KeyExpr &&) noexcept;
    // False with a description in `err` for a syntax error, an unknown function, a missing
    // field, a memo field or mixed types.
    bool compile(const std::string &text, const FieldLayout &layout, std::string &err);
    KeyKind kind() const { return kind_; }
    int length() const { return length_; }
    const std::string &text() const { return text_; }
    // The key of a record (full record bytes, deletion flag at 0): exactly length() bytes.
    std::string eval(const char *record) const;
    // The pad byte of this key's leaf compression: blank for character keys.
    char pad() const { return kind_ == KeyKind::Char ? ' ' : '\0'; }

    struct Node;

private:
    std::unique_ptr<Node> root_;
    KeyKind kind_ = KeyKind::Char;
    int length_ = 0;
    std::string text_;
};

// The 8-byte sortable form of a number (IEEE double, big-endian, sign-adjusted).
std::string numericKey(double v);

}   // namespace veldra::store::detail
