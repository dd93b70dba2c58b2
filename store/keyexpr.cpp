/*
 * Compiles an index key expression into a tree of nodes and evaluates it against raw record bytes.
 * The parser works by recursive descent over sum, which is terms joined by '+', and term, which is
 * a function call or a field name. It checks each node's value kind as it builds, and every node
 * keeps a pointer to the caller's field layout, which must stay valid for eval. compile maps the
 * root's kind to the key kind and length. eval then produces the root's text, its sortable number
 * or a logical byte, padded or cut to exactly that length.
 */
#include "store/keyexpr.h"

#include <cctype>
#include <cstring>

#include "store/codec.h"

namespace veldra::store::detail {

// Value kinds while compiling: text of fixed width, number, date, logical.
enum class VK { Text, Num, Date, Log };

struct KeyExpr::Node {
    enum Op { Field, Concat, Dtos, Upper, Str } op = Field;
    VK kind = VK::Text;
    int width = 0;    // text width (Text kind)
    int field = -1;   // Field
    int strLen = 10, strDec = 0;
    std::vector<std::unique_ptr<Node>> args;
    const FieldLayout *layout = nullptr;

    void text(const char *rec, std::string &out) const {
        switch (op) {
        case Field: {
            const FieldInfo &f = layout->fields[field];
            out.append(rec + layout->offsets[field], f.width);
            return;
        }
        case Concat:
            for (auto &a : args)
                a->text(rec, out);
            return;
        case Dtos: {
            // The stored yyyymmdd as it is; an empty or unreadable date gives 8 blanks.
            const char *p = rec + layout->offsets[args[0]->field];
            // p comes straight from the field's offset because the parser admits only a lone date
            // field as the argument.
            Date d = parseDate(std::string_view(p, 8));
            out += formatDate(d);
            return;
        }
        case Upper: {
            std::size_t start = out.size();
            args[0]->text(rec, out);
            // Only ASCII a–z are raised, and only in the bytes this argument just appended, not in
            // earlier parts of a concatenation.
            for (std::size_t i = start; i < out.size(); ++i)
                if (out[i] >= 'a' && out[i] <= 'z')
                    out[i] = char(out[i] - 'a' + 'A');
            return;
        }
        case Str: {
            std::string s;
            // A value that does not fit strLen, or is not finite, becomes strLen asterisks, so the
            // key width stays fixed.
            if (!formatNumber(args[0]->num(rec), strLen, strDec, s))
                s.assign(strLen, '*');
            out += s;
            return;
        }
        }
    }
    // Called only on Field nodes (a lone numeric or date field, or STR()'s argument), so field is
    // always set here; a date reads as its jd value.
    double num(const char *rec) const {
        const FieldInfo &f = layout->fields[field];
        const char *p = rec + layout->offsets[field];
        if (f.type == 'D') {
            Date d = parseDate(std::string_view(p, 8));
            return double(d.jd);
        }
        return parseNumber(std::string_view(p, f.width));
    }
};

namespace {
// i is the cursor into the expression text, and every reader skips blanks first. fail keeps only
// the first message, so an inner failure is what gets reported.
struct Parser {
    const std::string &s;
    const FieldLayout &layout;
    std::string &err;
    std::size_t i = 0;

    void ws() {
        while (i < s.size() && std::isspace((unsigned char)s[i]))
            ++i;
    }
    bool eat(char c) {
        ws();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    std::string ident() {
        ws();
        std::size_t b = i;
        while (i < s.size() && (std::isalnum((unsigned char)s[i]) || s[i] == '_'))
            ++i;
        std::string id = s.substr(b, i - b);
        // Identifiers are upper-cased, so function names ignore case, and a field matches only
        // when its stored name equals the upper-cased text.
        for (char &c : id)
            c = char(std::toupper((unsigned char)c));
        return id;
    }
    bool integer(int &v) {
        ws();
        std::size_t b = i;
        while (i < s.size() && std::isdigit((unsigned char)s[i]))
            ++i;
        // At most three digits, so stoi cannot overflow; STR()'s ranges are checked by the caller.
        if (b == i || i - b > 3)
            return false;
        v = std::stoi(s.substr(b, i - b));
        return true;
    }
    std::unique_ptr<KeyExpr::Node> fail(const std::string &m) {
        if (err.empty())
            err = m;
        return nullptr;
    }

    std::unique_ptr<KeyExpr::Node> sum() {
        auto first = term();
        if (!first)
            return nullptr;
        if (!eat('+'))
            return first;
        auto cat = std::make_unique<KeyExpr::Node>();
        cat->op = KeyExpr::Node::Concat;
        cat->layout = &layout;
        cat->kind = VK::Text;
        // Only character parts join: NAME (C 20) + DTOS(BORN) gives a 28-byte text, while adding a
        // numeric field fails.
        auto add = [&](std::unique_ptr<KeyExpr::Node> n) {
            if (n->kind != VK::Text)
                return false;
            cat->width += n->width;
            cat->args.push_back(std::move(n));
            return true;
        };
        if (!add(std::move(first)))
            return fail("u izrazu se sabiraju samo tekstovi");
        do {
            auto n = term();
            if (!n)
                return nullptr;
            if (!add(std::move(n)))
                return fail("u izrazu se sabiraju samo tekstovi");
        } while (eat('+'));
        return cat;
    }

    std::unique_ptr<KeyExpr::Node> term() {
        std::string id = ident();
        if (id.empty())
            return fail("neispravan izraz");
        auto n = std::make_unique<KeyExpr::Node>();
        n->layout = &layout;
        if (eat('(')) {
            // The argument is a full sum, so UPPER(A + B) works, while DTOS() and STR() then
            // require it to be a lone field.
            auto arg = sum();
            if (!arg)
                return nullptr;
            if (id == "DTOS") {
                if (arg->op != KeyExpr::Node::Field || arg->kind != VK::Date)
                    return fail("DTOS() traži polje tipa datum");
                n->op = KeyExpr::Node::Dtos;
                n->kind = VK::Text;
                n->width = 8;
            } else if (id == "UPPER") {
                if (arg->kind != VK::Text)
                    return fail("UPPER() traži tekst");
                n->op = KeyExpr::Node::Upper;
                n->kind = VK::Text;
                n->width = arg->width;
            } else if (id == "STR") {
                if (arg->op != KeyExpr::Node::Field || arg->kind != VK::Num)
                    return fail("STR() traži numeričko polje");
                n->op = KeyExpr::Node::Str;
                n->kind = VK::Text;
                // Length and decimals are optional: STR(AMT) is 10 wide, and STR(AMT, 12, 2) is 12
                // wide with 2 decimals.
                if (eat(',')) {
                    if (!integer(n->strLen) || n->strLen < 1 || n->strLen > 40)
                        return fail("neispravna dužina u STR()");
                    if (eat(',') && (!integer(n->strDec) || n->strDec > 15))
                        return fail("neispravne decimale u STR()");
                }
                n->width = n->strLen;
            } else {
                return fail("nepoznata funkcija " + id + "()");
            }
            if (!eat(')'))
                return fail("nedostaje )");
            n->args.push_back(std::move(arg));
            return n;
        }
        // A name without '(' must be a field; an unknown name or a field of a type outside C, N,
        // F, D and L fails.
        for (std::size_t f = 0; f < layout.fields.size(); ++f) {
            if (layout.fields[f].name != id)
                continue;
            const FieldInfo &fi = layout.fields[f];
            n->op = KeyExpr::Node::Field;
            n->field = int(f);
            n->width = fi.width;
            switch (fi.type) {
            case 'C':
                n->kind = VK::Text;
                break;
            case 'N':
            case 'F':
                n->kind = VK::Num;
                break;
            case 'D':
                n->kind = VK::Date;
                break;
            case 'L':
                n->kind = VK::Log;
                break;
            default:
                return fail("polje " + id + " ne može biti u ključu");
            }
            return n;
        }
        return fail("nema polja " + id);
    }
};
}   // namespace

KeyExpr::KeyExpr() = default;
KeyExpr::~KeyExpr() = default;
KeyExpr::KeyExpr(KeyExpr &&) noexcept = default;
KeyExpr &KeyExpr::operator=(KeyExpr &&) noexcept = default;

bool KeyExpr::compile(const std::string &text, const FieldLayout &layout, std::string &err) {
    err.clear();
    Parser p{text, layout, err};
    auto n = p.sum();
    p.ws();
    // Text left after the expression, as in "A B", is a syntax error even though a valid prefix
    // parsed.
    if (n && p.i != text.size()) {
        err = "neispravan izraz";
        n.reset();
    }
    if (!n)
        return false;
    text_ = text;
    // Numbers and dates both become 8-byte sortable doubles; only a lone field can have those
    // kinds, since every function and every concatenation yields text.
    switch (n->kind) {
    case VK::Text:
        kind_ = KeyKind::Char;
        length_ = n->width;
        break;
    case VK::Num:
    case VK::Date:
        kind_ = KeyKind::Numeric;
        length_ = 8;
        break;
    case VK::Log:
        kind_ = KeyKind::Logical;
        length_ = 1;
        break;
    }
    // Mainly limits character keys: three 100-byte fields joined give 300 bytes and are rejected.
    if (length_ < 1 || length_ > 240) {
        err = "ključ je duži od 240 bajtova";
        return false;
    }
    root_ = std::move(n);
    return true;
}

std::string numericKey(double v) {
    if (v == 0)
        v = 0;   // -0.0 sorts as 0
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    // Flipping the sign bit of non-negatives and inverting all bits of negatives makes unsigned
    // byte order match numeric order: 1.0 (3FF0…) becomes BFF0…, -1.0 (BFF0…) becomes 400F…, and 0
    // becomes 8000….
    if (v >= 0)
        bits ^= 0x8000000000000000ull;
    else
        bits = ~bits;
    std::string k(8, '\0');
    // The most significant byte is written first, so comparing keys byte by byte compares the
    // numbers.
    for (int i = 0; i < 8; ++i)
        k[i] = char((bits >> (56 - 8 * i)) & 0xFF);
    return k;
}

std::string KeyExpr::eval(const char *record) const {
    std::string out;
    // Without a compiled expression, the key is length() pad bytes, which is empty before any
    // compile.
    if (!root_)
        return std::string(length_, pad());
    switch (kind_) {
    case KeyKind::Char:
        out.reserve(length_);
        root_->text(record, out);
        break;
    case KeyKind::Numeric:
        out = numericKey(root_->num(record));
        break;
    case KeyKind::Logical: {
        // The root is a lone logical field here; T, t, Y or y count as true, and any other byte,
        // blank included, counts as false.
        char c = record[root_->layout->offsets[root_->field]];
        out = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? "T" : "F";
        break;
    }
    }
    // Pads a short character result or cuts a long one so the key is always length() bytes.
    out.resize(length_, pad());
    return out;
}

}   // namespace veldra::store::detail
