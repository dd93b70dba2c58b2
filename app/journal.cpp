#include "app/journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <new>
#include <optional>
#include <unordered_map>

#include <pugixml.hpp>

#include "base/codepage.h"
#include "base/dates.h"
#include "base/numbers.h"

namespace veldra {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(const char *s) {
    std::string_view v(s);
    while (!v.empty() && isBlank(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && isBlank(v.back()))
        v.remove_suffix(1);
    return v;
}

// An element's own character data, trimmed; empty when it has none.
std::string_view elementText(pugi::xml_node n) { return trimmed(n.child_value()); }

// The next node after `n` in document order (pre-order), not leaving `bound`.
pugi::xml_node nextInOrder(pugi::xml_node n, pugi::xml_node bound) {
    if (pugi::xml_node c = n.first_child())
        return c;
    while (n && n != bound) {
        if (pugi::xml_node s = n.next_sibling())
            return s;
        n = n.parent();
    }
    return {};
}

// The first Invoice element at `n` or after it in document order, not leaving `root`.
pugi::xml_node invoiceFrom(pugi::xml_node n, pugi::xml_node root) {
    for (; n; n = nextInOrder(n, root))
        if (n.type() == pugi::node_element && std::strcmp(n.name(), "Invoice") == 0)
            return n;
    return {};
}

pugi::xml_node nextInvoice(pugi::xml_node from, pugi::xml_node root) {
    return invoiceFrom(nextInOrder(from, root), root);
}

const char *taxLabelFor(double code) {
    if (code == 1026)
        return "Đ";   // Ђ
    if (code == 1045)
        return "E";
    if (code == 1040)
        return "A";
    if (code == 1043)
        return "G";
    return "!";
}

// The first character after a byte-order mark and blanks is "<", or there is none. Looked at
// after an in-place parse, which leaves the leading bytes as they were.
bool looksLikeMarkup(std::string_view s) {
    if (s.substr(0, 3) == "\xEF\xBB\xBF")
        s.remove_prefix(3);
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    return s.empty() || s.front() == '<';
}

}   // namespace

// ---- items --------------------------------------------------------------------------------

InvoiceItems::~InvoiceItems() {
    // Shared lists this one alone holds are taken apart here, their own shared lists queued,
    // so that no destructor runs inside another.
    std::vector<std::shared_ptr<const InvoiceItems>> queue;
    for (Part &p : parts_)
        if (p.then)
            queue.push_back(std::move(p.then));
    while (!queue.empty()) {
        std::shared_ptr<const InvoiceItems> l = std::move(queue.back());
        queue.pop_back();
        if (l.use_count() != 1)
            continue;
        // The last holder: made as a non-const list, never changed while shared.
        auto &parts = const_cast<InvoiceItems &>(*l).parts_;
        for (Part &p : parts)
            if (p.then)
                queue.push_back(std::move(p.then));
    }
}

namespace {

bool exemptLabel(const std::string &label) { return label == "G" || label == "A"; }

// Takes into `to` the fields `held` of `from`.
void takeFields(JournalItem &to, const JournalItem &from, unsigned char held) {
    if (held & InvoiceItems::kName)
        to.name = from.name;
    if (held & InvoiceItems::kQuantity)
        to.quantity = from.quantity;
    if (held & InvoiceItems::kUnitPrice)
        to.unitPrice = from.unitPrice;
    if (held & InvoiceItems::kAmount)
        to.amount = from.amount;
    if (held & InvoiceItems::kLabel)
        to.taxLabel = from.taxLabel;
}

}   // namespace

void InvoiceItems::push_back(JournalItem item) { pushOpen(std::move(item), kAll); }

void InvoiceItems::pushOpen(JournalItem item, unsigned char held) {
    if (!(held & kLabel)) {
        openLabelled_ += item.amount;
        anyOpenLabel_ = true;
    } else if (exemptLabel(item.taxLabel)) {
        labelled_ += item.amount;
        anyLabel_ = true;
    }
    if (parts_.empty() || parts_.back().then)
        parts_.emplace_back();
    Part &p = parts_.back();
    if (held != kAll && p.held.empty())
        p.held.assign(p.own.size(), kAll);
    if (held != kAll || !p.held.empty())
        p.held.push_back(held);
    p.own.push_back(std::move(item));
    open_ |= kAll & ~held;
    ++size_;
}

void InvoiceItems::append(const std::shared_ptr<const InvoiceItems> &shared,
                          const JournalItem *fill, unsigned char fillHeld) {
    if (!shared || shared->empty())
        return;
    // Only what the list leaves open is filled.
    fillHeld = fill ? fillHeld & shared->open_ : 0;
    if (parts_.empty() || parts_.back().then)
        parts_.emplace_back();
    Part &p = parts_.back();
    p.then = shared;
    if (fillHeld)
        p.fill = std::make_shared<const Fill>(Fill{*fill, fillHeld});
    size_ += shared->size_;
    labelled_ += shared->labelled_;
    anyLabel_ = anyLabel_ || shared->anyLabel_;
    if (shared->anyOpenLabel_ && (fillHeld & kLabel)) {
        if (exemptLabel(fill->taxLabel)) {
            labelled_ += shared->openLabelled_;
            anyLabel_ = true;
        }
    } else if (shared->anyOpenLabel_) {
        openLabelled_ += shared->openLabelled_;
        anyOpenLabel_ = true;
    }
    open_ |= shared->open_ & ~fillHeld;
}

void InvoiceItems::shrink_to_fit() {
    parts_.shrink_to_fit();
    for (Part &p : parts_) {
        p.own.shrink_to_fit();
        p.held.shrink_to_fit();
    }
}

namespace {

bool sameItem(const JournalItem &a, const JournalItem &b) {
    return a.name == b.name && a.quantity == b.quantity && a.unitPrice == b.unitPrice &&
           a.amount == b.amount && a.taxLabel == b.taxLabel;
}

}   // namespace

bool InvoiceItems::madeAlike(const InvoiceItems &o) const {
    if (size_ != o.size_ || open_ != o.open_ || parts_.size() != o.parts_.size())
        return false;
    for (std::size_t k = 0; k < parts_.size(); ++k) {
        const Part &a = parts_[k], &b = o.parts_[k];
        if (a.then != b.then || a.held != b.held || a.own.size() != b.own.size() ||
            bool(a.fill) != bool(b.fill))
            return false;
        if (a.fill && a.fill != b.fill &&
            (a.fill->held != b.fill->held || !sameItem(a.fill->item, b.fill->item)))
            return false;
        for (std::size_t i = 0; i < a.own.size(); ++i)
            if (!sameItem(a.own[i], b.own[i]))
                return false;
    }
    return true;
}

JournalItem InvoiceItems::operator[](std::size_t k) const {
    const_iterator it = begin();
    while (k-- > 0)
        ++it;
    return *it;
}

InvoiceItems::const_iterator InvoiceItems::begin() const { return const_iterator(this); }
InvoiceItems::const_iterator InvoiceItems::end() const { return const_iterator(); }

InvoiceItems::const_iterator::const_iterator(const InvoiceItems *list) {
    stack_.push_back(Frame{list, 0, 0, -1, false});
    settle();
}

// Moves to the item the top frame points at, or on past what is used up.
void InvoiceItems::const_iterator::settle() {
    at_ = nullptr;
    filled_ = false;
    while (!stack_.empty()) {
        Frame &f = stack_.back();
        if (f.part == f.list->parts_.size()) {
            if (f.ownFill)
                fills_.pop_back();
            stack_.pop_back();
            continue;
        }
        const Part &p = f.list->parts_[f.part];
        if (f.item < p.own.size()) {
            at_ = &p.own[f.item];
            const unsigned char held =
                p.held.empty() ? static_cast<unsigned char>(kAll) : p.held[f.item];
            if (held != kAll && f.fill >= 0) {
                const Fill &fill = fills_[std::size_t(f.fill)];
                cur_ = *at_;
                takeFields(cur_, fill.item, fill.held & ~held);
                filled_ = true;
            }
            return;
        }
        ++f.part;
        f.item = 0;
        if (!p.then)
            continue;
        int fill = f.fill;
        bool own = false;
        if (p.fill) {
            // The inner fill comes first; what it leaves open the outer one fills.
            Fill both = *p.fill;
            if (fill >= 0) {
                const Fill &outer = fills_[std::size_t(fill)];
                takeFields(both.item, outer.item, outer.held & ~both.held);
                both.held |= outer.held;
            }
            fills_.push_back(std::move(both));
            fill = int(fills_.size()) - 1;
            own = true;
        }
        stack_.push_back(Frame{p.then.get(), 0, 0, fill, own});
    }
}

InvoiceItems::const_iterator &InvoiceItems::const_iterator::operator++() {
    ++stack_.back().item;
    settle();
    return *this;
}

double journalNumber(std::string_view text) { return readNumber(text).v; }

bool journalTextElement(std::string_view name) {
    static constexpr std::string_view kRead[] = {
        "InvoiceNumber", "InvoiceType", "TIN",      "TotalAmount", "TransactionType",
        "RequestedBy",   "Rate",        "Amount",   "Name",        "SDCTime_ServerTimeZone",
        "Quantity",      "char",        "UnitPrice"};
    return std::find(std::begin(kRead), std::end(kRead), name) != std::end(kRead);
}

Date journalDate(std::string_view timeText) {
    const std::size_t blank = timeText.find(' ');
    if (blank == std::string_view::npos)
        return {};
    return CTOD(timeText.substr(0, blank));
}

std::string journalTimeAsWritten(std::string_view timeText) {
    std::size_t blank = timeText.find(' ');
    if (blank == std::string_view::npos)
        return {};
    return std::string(timeText.substr(blank + 1));
}

std::string journalTimeNormalized(std::string_view timeText) {
    std::string t = journalTimeAsWritten(timeText);
    if (t.size() >= 2 && t[0] >= '0' && t[0] <= '9' && t[1] == ':')
        t.insert(t.begin(), '0');
    return t;
}

void journalTypeCode(std::string_view transType, std::string_view invType, std::string &code,
                     std::string &description) {
    const char *prefix = nullptr;
    char first = 0;
    if (transType == "Sale") {
        first = '0';
        prefix = "Prodaja ";
    } else if (transType == "Refund") {
        first = '1';
        prefix = "Refundacija ";
    } else {
        code = "99";
        description = "?";
        return;
    }
    static const struct {
        const char *type;
        char digit;
        const char *word;
    } kinds[] = {{"Normal", '0', "Promet"},
                 {"ProForma", '1', "Predračun"},
                 {"Copy", '2', "Kopija"},
                 {"Training", '3', "Obuka"},
                 {"Advance", '4', "Avans"}};
    char second = '9';
    const char *word = "?";
    for (const auto &k : kinds)
        if (invType == k.type) {
            second = k.digit;
            word = k.word;
            break;
        }
    code = std::string{first, second};
    description = std::string(prefix) + word;
}

VatSums vatSplit(const JournalInvoice &inv) {
    VatSums s;
    s.total = inv.total;
    s.pdvV = inv.taxGeneral;
    s.pdvN = inv.taxSpecial;
    s.iznosO = inv.exempt;
    s.osnN = 10 * inv.taxSpecial;   // the tax over 0.1, exactly
    s.osnV = inv.total - inv.taxGeneral - inv.taxSpecial - inv.exempt - s.osnN;
    s.iznosV = s.osnV + inv.taxGeneral;
    s.iznosN = s.osnN + inv.taxSpecial;
    return s;
}

void ODREDI_IZ_NIZA(const InvoiceList &list, std::size_t pos, Money &osnV, Money &iznosV,
                    Money &osnN, Money &iznosN) {
    VatSums s;
    if (pos >= 1 && pos <= list.size())
        s = vatSplit(list[pos - 1]);
    osnV = s.osnV;
    iznosV = s.iznosV;
    osnN = s.osnN;
    iznosN = s.iznosN;
}

Value moneyValue(Money m, int dec) { return Value(m.rounded(dec).toDouble(), dec); }

std::string decodeEntities(std::string_view text) {
    std::size_t amp = text.find('&');
    if (amp == std::string_view::npos)
        return std::string(text);
    static const struct {
        std::string_view name;
        char c;
    } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out(text.substr(0, amp));
    while (amp != std::string_view::npos) {
        const std::size_t semi = text.find(';', amp);
        std::string_view ref = semi == std::string_view::npos
                                   ? std::string_view()
                                   : text.substr(amp + 1, semi - amp - 1);
        bool done = false;
        for (const auto &e : named)
            if (ref == e.name) {
                out += e.c;
                done = true;
            }
        if (!done && ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x' || ref[1] == 'X';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            unsigned long cp = 0;
            auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
                cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                appendUtf8(out, char32_t(cp));
                done = true;
            }
        }
        const std::size_t next = done ? semi + 1 : amp + 1;
        if (!done)
            out += '&';
        amp = text.find('&', next);
        out +=
            text.substr(next, amp == std::string_view::npos ? std::string_view::npos : amp - next);
    }
    return out;
}

// ---- document ---------------------------------------------------------------------------

struct JournalDocument::Impl {
    std::string bytes;
    pugi::xml_document doc;
};

JournalDocument::JournalDocument() : d(std::make_unique<Impl>()) {}
JournalDocument::~JournalDocument() = default;

int JournalDocument::parseRaw(std::string bytes, std::size_t &offset) {
    d->doc.reset();
    d->bytes = std::move(bytes);
    offset = 0;
    if (d->bytes.empty())
        return int(pugi::status_no_document_element);
    // Entity references stay as written: an item "A &amp; B" reaches the reports like that.
    // An element's text is kept in the element rather than in a node of its own: the same
    // reading, in little more than half the memory.
    const unsigned options =
        (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_embed_pcdata;
    pugi::xml_parse_result r =
        d->doc.load_buffer_inplace(d->bytes.data(), d->bytes.size(), options, pugi::encoding_utf8);
    offset = std::size_t(r.offset);
    return int(r.status);
}

int JournalDocument::parse(std::string bytes) {
    std::size_t offset;
    const int status = parseRaw(std::move(bytes), offset);
    // Blanks, comments or a declaration alone make a journal without invoices; plain text
    // that does not even start like markup is a broken file.
    if (status == int(pugi::status_no_document_element) && looksLikeMarkup(d->bytes))
        return 0;
    return status;
}

int JournalDocument::parseFile(const std::string &path, int *readError) {
    std::string bytes;
    try {
        if (std::FILE *in = std::fopen(path.c_str(), "rb")) {
            long size = 0;
            if (std::fseek(in, 0, SEEK_END) == 0 && (size = std::ftell(in)) > 0 &&
                std::fseek(in, 0, SEEK_SET) == 0) {
                bytes.resize(std::size_t(size));
                const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
                // Short of the size without the end: the read failed.
                const int err = got < bytes.size() && !std::feof(in) ? errno : 0;
                bytes.resize(got);
                if (err && readError) {
                    std::fclose(in);
                    clear();
                    *readError = err;
                    return 0;
                }
            }
            std::fclose(in);
        }
    } catch (const std::bad_alloc &) {
        // A file larger than the memory answers like a parse that ran out of it.
        d->doc.reset();
        std::string().swap(d->bytes);
        return int(pugi::status_out_of_memory);
    }
    return parse(std::move(bytes));
}

bool JournalDocument::hasInvoice() const { return bool(nextInvoice(d->doc, d->doc)); }

void JournalDocument::clear() {
    d->doc.reset();
    std::string().swap(d->bytes);
}

namespace {

// The item fields an element sets without a Name.
constexpr unsigned char kQuantity = InvoiceItems::kQuantity, kUnitPrice = InvoiceItems::kUnitPrice,
                        kAmount = InvoiceItems::kAmount, kLabel = InvoiceItems::kLabel;

// Where a tax amount or the exempt total taken at a Rate came from: nowhere yet, the value as it
// stood before the stretch, or a value the stretch read itself.
enum class Taken : unsigned char { No, Before, Own };

// The texts an invoice reads: the last of each element inside it, inner invoices included. They
// are the same whichever way its reading starts, so the invoice keeps them once.
struct Texts {
    std::optional<std::string> number, secureElement, timeText, transType, invType, tin;

    // Takes the element's text when it is one of them; false when it is not.
    bool element(pugi::xml_node n, const char *name) {
        std::optional<std::string> *to = nullptr;
        switch (name[0]) {
        case 'I':
            to = !std::strcmp(name, "InvoiceNumber") ? &number
                 : !std::strcmp(name, "InvoiceType") ? &invType
                                                     : nullptr;
            break;
        case 'T':
            to = !std::strcmp(name, "TIN")               ? &tin
                 : !std::strcmp(name, "TransactionType") ? &transType
                                                         : nullptr;
            break;
        case 'R':
            to = !std::strcmp(name, "RequestedBy") ? &secureElement : nullptr;
            break;
        case 'S':
            to = !std::strcmp(name, "SDCTime_ServerTimeZone") ? &timeText : nullptr;
            break;
        default:
            break;
        }
        if (to)
            to->emplace(elementText(n));
        return to != nullptr;
    }

    // Adds those of an invoice that ends here, inside this one.
    void follow(const Texts &b) {
        for (auto field : {&Texts::number, &Texts::secureElement, &Texts::timeText,
                           &Texts::transType, &Texts::invType, &Texts::tin})
            if (b.*field)
                this->*field = b.*field;
    }
};

// What reading a stretch of elements does to the invoice being read, knowing only whether the
// item and tax lists were open at its start: the values it sets, and which of them lean on the
// values before it. An invoice inside another one is read with each invoice around it; its
// stretch is worked out once for each way it can start and then added to theirs, its items
// shared rather than copied, so that a journal of invoices each inside the one before is read
// in a time and a memory that grow with its size, not with its square.
struct Stretch {
    bool inItems = false, inTax = false;   // at the end
    std::optional<Money> total, lastAmount;
    Taken taxG = Taken::No, taxS = Taken::No, exemptAt = Taken::No;
    Money taxGOwn, taxSOwn, exemptAtOwn;
    bool otherRate = false;   // a tax item with a rate other than 20 or 10
    bool zeroRate = false, taxedRate = false;
    // The items, in order. Those made before any Name of the stretch are open: they take the
    // fields the stretch did not set from the item current before it.
    InvoiceItems items;
    // The items once the stretch is done (null: none), shared by every list that holds them.
    std::shared_ptr<const InvoiceItems> itemsDone;
    bool isDone = false;
    JournalItem item;   // the current item
    bool itemNamed = false;
    unsigned char itemSet = 0;   // without a Name: the fields of `item` the stretch set
    std::string badText;         // the first amount that could not be read

    Stretch() = default;
    explicit Stretch(int start) : inItems(start & 2), inTax(start & 1) {}
    int start() const { return int(inItems) * 2 + int(inTax); }

    // An amount text; a text that is no plain number leaves 0 and marks the invoice refused.
    Money amount(std::string_view text) {
        Money m;
        const Money::Read r = Money::read(text, m);
        if ((r == Money::Read::NotANumber || r == Money::Read::TooLarge) && badText.empty())
            badText = text.empty() ? std::string(" ") : std::string(text);
        return m;
    }

    static void take(Taken &t, Money &own, const std::optional<Money> &value) {
        t = value ? Taken::Own : Taken::Before;
        if (value)
            own = *value;
    }

    void rate(std::string_view text) {
        const Money rate = amount(text);
        if (rate == Money::whole(20)) {
            take(taxG, taxGOwn, lastAmount);
            taxedRate = true;
        } else if (rate == Money::whole(10)) {
            take(taxS, taxSOwn, lastAmount);
            taxedRate = true;
        } else {
            otherRate = true;
            zeroRate = zeroRate || rate.isZero();
            take(exemptAt, exemptAtOwn, total);
        }
    }

    void setItem(unsigned char field) {
        if (!itemNamed)
            itemSet |= field;
    }

    void pushItem() {
        if (itemNamed) {
            items.push_back(item);
        } else {
            items.pushOpen(item, itemSet);
        }
    }

    void element(pugi::xml_node n, const char *name) {
        switch (name[0]) {
        case 'I':
            if (!std::strcmp(name, "Items"))
                inItems = true;
            break;
        case 'T':
            if (!std::strcmp(name, "TotalAmount")) {
                if (!inItems) {
                    total = amount(elementText(n));
                } else {
                    item.amount = amount(elementText(n));
                    setItem(kAmount);
                    pushItem();
                }
            } else if (!std::strcmp(name, "TaxItems")) {
                inItems = false;
                inTax = true;
            }
            break;
        case 'R':
            if (inTax && !std::strcmp(name, "Rate"))
                rate(elementText(n));
            break;
        case 'A':
            if (inTax && !std::strcmp(name, "Amount"))
                lastAmount = amount(elementText(n));
            break;
        case 'N':
            if (inItems && !std::strcmp(name, "Name")) {
                item = JournalItem{};
                item.name = decodeEntities(elementText(n));
                itemNamed = true;
            }
            break;
        case 'Q':
            if (inItems && !std::strcmp(name, "Quantity")) {
                item.quantity = journalNumber(elementText(n));
                setItem(kQuantity);
            }
            break;
        case 'c':
            if (inItems && !std::strcmp(name, "char")) {
                item.taxLabel = taxLabelFor(journalNumber(elementText(n)));
                setItem(kLabel);
            }
            break;
        case 'U':
            if (inItems && !std::strcmp(name, "UnitPrice")) {
                item.unitPrice = amount(elementText(n));
                setItem(kUnitPrice);
            }
            break;
        default:
            break;
        }
    }

    // `it` copied the item current before its stretch, except for the fields `set`: those fields
    // come from `base`, the item current there.
    static void leanOn(JournalItem &it, unsigned char set, const JournalItem &base) {
        it.name = base.name;
        if (!(set & kQuantity))
            it.quantity = base.quantity;
        if (!(set & kUnitPrice))
            it.unitPrice = base.unitPrice;
        if (!(set & kAmount))
            it.amount = base.amount;
        if (!(set & kLabel))
            it.taxLabel = base.taxLabel;
    }

    // No element is added any more: the items are shared from now on.
    void done() {
        if (isDone)
            return;
        isDone = true;
        items.shrink_to_fit();
        if (!items.empty())
            itemsDone = std::make_shared<InvoiceItems>(std::move(items));
        items = InvoiceItems();
    }

    // Adds `b`, a done stretch that follows this one and starts where this one ends.
    void follow(const Stretch &b) {
        inItems = b.inItems;
        inTax = b.inTax;
        // What `b` took from before it is what this stretch had then.
        const auto taken = [](Taken &t, Money &own, Taken bt, Money bown,
                              const std::optional<Money> &mine) {
            if (bt == Taken::Own) {
                t = Taken::Own;
                own = bown;
            } else if (bt == Taken::Before && mine) {
                t = Taken::Own;
                own = *mine;
            } else if (bt == Taken::Before) {
                t = Taken::Before;
            }
        };
        taken(taxG, taxGOwn, b.taxG, b.taxGOwn, lastAmount);
        taken(taxS, taxSOwn, b.taxS, b.taxSOwn, lastAmount);
        taken(exemptAt, exemptAtOwn, b.exemptAt, b.exemptAtOwn, total);
        if (b.total)
            total = b.total;
        if (b.lastAmount)
            lastAmount = b.lastAmount;
        otherRate = otherRate || b.otherRate;
        zeroRate = zeroRate || b.zeroRate;
        taxedRate = taxedRate || b.taxedRate;
        // The items `b` made before its first Name take what they lack from the item current
        // here: whole when this stretch named it, else only the fields it set.
        items.append(b.itemsDone, &item, itemNamed ? std::uint8_t(InvoiceItems::kAll) : itemSet);
        if (b.itemNamed) {
            item = b.item;
            itemNamed = true;
        } else {
            JournalItem it = b.item;
            leanOn(it, b.itemSet, item);
            item = std::move(it);
            if (!itemNamed)
                itemSet |= b.itemSet;
        }
        if (badText.empty())
            badText = b.badText;
    }

    // The items of a done stretch, read from the invoice's start.
    InvoiceItems itemList() const {
        InvoiceItems l;
        l.append(itemsDone);
        return l;
    }

    // The exempt part (unsigned) of an invoice read from its start. A rate-0 tax item beside a
    // taxed rate marks only some items exempt: those labelled "G" or "A", or without labels
    // what the taxed rates leave.
    Money exempt(const InvoiceItems &items) const {
        if (!otherRate)
            return {};
        const Money whole = total.value_or(Money());
        if (!(zeroRate && taxedRate))
            return exemptAt == Taken::Own ? exemptAtOwn : Money();
        if (items.anyExemptLabel())
            return items.exemptLabelled();
        return whole - 6 * own(taxG, taxGOwn) - 11 * own(taxS, taxSOwn);
    }

    // A value taken at a Rate, for an invoice read from its start (where all was 0).
    static Money own(Taken t, Money v) { return t == Taken::Own ? v : Money(); }

    // Whether a stretch that started in the other tax-list state, with the item list in the
    // same state, now reads like this one: all else it read alike.
    bool sameAsTwin(const Stretch &o) const {
        return inTax == o.inTax && lastAmount == o.lastAmount && taxG == o.taxG && taxS == o.taxS &&
               exemptAt == o.exemptAt && taxGOwn == o.taxGOwn && taxSOwn == o.taxSOwn &&
               exemptAtOwn == o.exemptAtOwn && otherRate == o.otherRate && zeroRate == o.zeroRate &&
               taxedRate == o.taxedRate && badText == o.badText;
    }
};

}   // namespace

struct InvoiceReader::Impl {
    InvoiceList &out;
    std::string &tin;
    std::vector<std::string> *refused;
    std::function<bool(std::size_t)> progress;
    Money grand;
    std::size_t count = 0;
    std::size_t work = 0;
    bool stopped = false;

    // An invoice being read: its stretch for each way it can start (index Stretch::start()):
    // from the invoice's start, and as each stretch of the invoice around it meets it.
    // Two ways that differ only in the tax list being open read alike until a rate or an
    // amount comes outside a tax list, and alike for good after a tax list opens: until they
    // part, one stretch serves both (the one of the closed tax list; the other way's is the
    // same pointer).
    struct Open {
        std::size_t slot;   // its place in `held`
        std::array<std::shared_ptr<Stretch>, 4> from;
        std::array<signed char, 4> inOuter{-1, -1, -1, -1};   // per outer stretch: which of ours
        Texts texts;

        bool twin(std::size_t t) const { return (t & 1) && from[t] && from[t] == from[t ^ 1]; }
        // Ways that parted read alike again once both are in a tax list and took the same
        // values: one stretch serves both again.
        void join() {
            for (std::size_t t : {1, 3})
                if (from[t] && from[t ^ 1] && !twin(t) && from[t]->inTax &&
                    from[t]->sameAsTwin(*from[t ^ 1]))
                    from[t] = from[t ^ 1];
        }
        // The ways part where they would read alike no more.
        void part() {
            for (std::size_t t : {1, 3})
                if (twin(t) && !from[t]->inTax) {
                    from[t] = std::make_shared<Stretch>(*from[t ^ 1]);
                    from[t]->inTax = true;
                }
        }
    };
    std::deque<Open> open;   // chunks: no room kept for more, nothing moved as it grows
    // The outermost invoice being read and those inside it, in the order they begin: they reach
    // `out` when it is done. Each one's record is made when it ends; until the outermost one is
    // done, its `tin` holds the TIN it read, when `hasTin`, and a refused one's `timeText` the
    // amount that could not be read. Chunks: a chain of thousands keeps no room for more and
    // moves nothing as it grows.
    enum : unsigned char { kHasTin = 1, kRefused = 2 };
    std::deque<std::unique_ptr<JournalInvoice>> held;
    std::vector<unsigned char> pending;

    static constexpr std::size_t kAskEvery = 4096;

    Impl(InvoiceList &o, std::string &t, std::vector<std::string> *r,
         std::function<bool(std::size_t)> p)
        : out(o), tin(t), refused(r), progress(std::move(p)) {}

    bool stop() {
        stopped = true;
        held.clear();
        pending.clear();
        open.clear();
        return false;
    }

    // Asks `progress` after every few thousand steps of work.
    bool tick(std::size_t steps) {
        work += steps;
        if (work < kAskEvery)
            return true;
        work = 0;
        return !progress || progress(count) || stop();
    }

    bool enter(pugi::xml_node n) {
        const char *name = n.name();
        if (name[0] == 'I' && !std::strcmp(name, "Invoice")) {
            ++count;
            if (progress && !progress(count))
                return stop();
            // Every value starts afresh at each invoice: an invoice that lacks an element must
            // not inherit the one before it (a missing total would be counted twice).
            Open o{held.size(), {}, {}, {}};
            o.from[0] = std::make_shared<Stretch>();
            if (!open.empty()) {
                Open &outer = open.back();
                outer.join();
                outer.part();
                std::array<bool, 4> need{};
                for (std::size_t t = 0; t < outer.from.size(); ++t) {
                    if (!outer.from[t])
                        continue;
                    const int s = outer.from[t]->start();
                    o.inOuter[t] = static_cast<signed char>(s);
                    need[std::size_t(s)] = true;
                }
                for (std::size_t s = 1; s < need.size(); ++s)
                    if (need[s])
                        o.from[s] = (s & 1) && o.from[s ^ 1] ? o.from[s ^ 1]
                                                             : std::make_shared<Stretch>(int(s));
            }
            held.emplace_back();
            pending.push_back(0);
            open.push_back(std::move(o));
            return true;
        }
        if (open.empty())
            return true;
        Open &o = open.back();
        if (o.texts.element(n, name))
            return tick(1);
        if (!std::strcmp(name, "Rate") || !std::strcmp(name, "Amount"))
            o.part();
        for (std::size_t t = 0; t < o.from.size(); ++t)
            if (o.from[t] && !o.twin(t))
                o.from[t]->element(n, name);
        return tick(1);
    }

    bool leave(pugi::xml_node n) {
        if (open.empty() || std::strcmp(n.name(), "Invoice") != 0)
            return true;
        Open o = std::move(open.back());
        open.pop_back();
        o.part();   // the way with the tax list open ends with it open
        // The items read with the tax list open or not are the same: one list serves both.
        for (std::size_t s = 0; s < o.from.size(); ++s) {
            if (!o.from[s] || o.twin(s))
                continue;
            if ((s & 1) && o.from[s ^ 1]) {
                o.from[s]->itemsDone = o.from[s ^ 1]->itemsDone;
            } else {
                o.from[s]->done();
            }
        }
        // Ways that read the same items keep one list of them.
        for (std::size_t s = 1; s < o.from.size(); ++s)
            for (std::size_t u = 0; u < s && o.from[s] && !o.twin(s); ++u)
                if (o.from[u]) {
                    shareAlike(o.from[s]->itemsDone, o.from[u]->itemsDone);
                }
        if (!open.empty()) {
            Open &outer = open.back();
            outer.texts.follow(o.texts);
            for (std::size_t t = 0; t < outer.from.size(); ++t)
                if (outer.from[t] && !outer.twin(t))
                    outer.from[t]->follow(*o.from[std::size_t(o.inOuter[t])]);
        }
        finish(o.slot, *o.from[0], o.texts);
        if (open.empty())
            flush();
        return tick(1);
    }

    static void shareAlike(std::shared_ptr<const InvoiceItems> &l,
                           const std::shared_ptr<const InvoiceItems> &like) {
        if (l && like && l != like && l->madeAlike(*like))
            l = like;
    }

    // The invoice at `slot`, read from its start as `s`.
    void finish(std::size_t slot, Stretch &s, Texts &t) {
        unsigned char &p = pending[slot];
        held[slot] = std::make_unique<JournalInvoice>();
        JournalInvoice &rec = *held[slot];
        if (t.tin) {
            p |= kHasTin;
            rec.tin = std::move(*t.tin);
        }
        rec.number = t.number.value_or(std::string());
        rec.secureElement = t.secureElement.value_or(std::string());
        if (!s.badText.empty()) {
            p |= kRefused;
            rec.timeText = std::move(s.badText);
            return;
        }
        rec.timeText = t.timeText.value_or(std::string());
        rec.transType = t.transType.value_or(std::string());
        rec.invType = t.invType.value_or(std::string());
        const bool refund = rec.transType == "Refund";
        const auto signedMoney = [refund](Money m) { return refund ? -m : m; };
        rec.total = signedMoney(s.total.value_or(Money()));
        rec.taxGeneral = signedMoney(Stretch::own(s.taxG, s.taxGOwn));
        rec.taxSpecial = signedMoney(Stretch::own(s.taxS, s.taxSOwn));
        rec.items = s.itemList();
        rec.exempt = signedMoney(s.exempt(rec.items));
    }

    // The outermost invoice is done, and so is every one inside it: each takes the TIN as it
    // stands at its start, in document order, and a refused one leaves the list.
    void flush() {
        if (out.capacity() < out.size() + held.size())
            out.reserve(std::max(out.size() + held.size(), 2 * out.capacity()));
        for (std::size_t i = 0; !held.empty(); ++i) {
            JournalInvoice rec = std::move(*held.front());
            held.pop_front();
            const unsigned char p = pending[i];
            if (p & kHasTin)
                tin = std::move(rec.tin);
            if (p & kRefused) {
                if (refused)
                    refused->push_back(rec.number + " (B.E. " + rec.secureElement + "): \"" +
                                       rec.timeText + "\"");
                continue;
            }
            rec.tin = tin;
            grand += rec.total;
            out.push_back(std::move(rec));
        }
        pending.clear();
    }
};

InvoiceReader::InvoiceReader(InvoiceList &out, std::string &currentTin,
                             std::vector<std::string> *refused,
                             std::function<bool(std::size_t)> progress)
    : d(std::make_unique<Impl>(out, currentTin, refused, std::move(progress))) {}

InvoiceReader::~InvoiceReader() = default;

Money InvoiceReader::grand() const { return d->grand; }
std::size_t InvoiceReader::invoicesMet() const { return d->count; }

bool InvoiceReader::read(const JournalDocument &doc, std::size_t opened, std::size_t closed) {
    if (d->stopped)
        return false;
    const pugi::xml_node root = doc.d->doc;
    // The elements left open at the end, innermost last: their end tags are not theirs.
    std::vector<pugi::xml_node> stillOpen;
    for (pugi::xml_node n = root; stillOpen.size() < closed && (n = n.last_child());)
        stillOpen.push_back(n);
    pugi::xml_node n = root.first_child();
    while (n) {
        if (n.type() == pugi::node_element) {
            if (opened > 0)
                --opened;   // one of those open at the start, entered before
            else if (!d->enter(n))
                return false;
        }
        if (pugi::xml_node c = n.first_child()) {
            n = c;
            continue;
        }
        for (;;) {
            if (n.type() == pugi::node_element) {
                if (!stillOpen.empty() && n == stillOpen.back())
                    stillOpen.pop_back();
                else if (!d->leave(n))
                    return false;
            }
            if (pugi::xml_node s = n.next_sibling()) {
                n = s;
                break;
            }
            n = n.parent();
            if (n == root) {
                n = pugi::xml_node();
                break;
            }
        }
    }
    return true;
}

Money JournalDocument::readInvoices(InvoiceList &out, std::string &currentTin,
                                    const std::function<bool(std::size_t)> &progress,
                                    std::vector<std::string> *refused) const {
    InvoiceReader reader(out, currentTin, refused, progress);
    reader.read(*this);
    return reader.grand();
}

// ---- grouping -----------------------------------------------------------------------------

namespace {

std::string spanKey(Date date, const std::string &time) { return DTOS(date) + time; }

}   // namespace

void forEachGroupedInvoice(const InvoiceList &invoices,
                           const std::function<bool(std::size_t, std::size_t)> &progress,
                           const std::function<void(const GroupedInvoice &)> &fn) {
    const std::size_t n = invoices.size();
    for (std::size_t i = 1; i <= n; ++i) {
        if (progress && !progress(i, n))
            break;
        const JournalInvoice &inv = invoices[i - 1];
        if (inv.timeText.find(' ') == std::string::npos)
            continue;
        fn(GroupedInvoice{i, inv, journalDate(inv.timeText), vatSplit(inv)});
    }
}

std::size_t groupInvoices(const InvoiceList &invoices, AggRows &rows, JournalSpan &span,
                          std::string &currentTin, const GroupHooks &hooks) {
    std::size_t grouped = 0;
    std::unordered_map<std::string, std::size_t> rowOf;
    for (std::size_t r = 0; r < rows.size(); ++r)
        rowOf.emplace(rows[r].secureElement + '\0' + rows[r].transType + '\0' + rows[r].invType, r);
    // One lookup per code and load: no name changes while a load runs.
    std::unordered_map<std::string, std::string> nameOf;
    forEachGroupedInvoice(invoices, hooks.progress, [&](const GroupedInvoice &g) {
        const JournalInvoice &inv = g.invoice;
        const std::string time = journalTimeNormalized(inv.timeText);
        const std::string key = spanKey(g.date, time);
        if (!span.hasFirst() || key < spanKey(span.firstDate, span.firstTime)) {
            span.firstDate = g.date;
            span.firstTime = time;
        }
        if (!span.hasLast() || key > spanKey(span.lastDate, span.lastTime)) {
            span.lastDate = g.date;
            span.lastTime = time;
        }
        if (currentTin.empty())
            currentTin = inv.tin;

        auto named = nameOf.find(inv.secureElement);
        if (named == nameOf.end()) {
            std::string name = hooks.secureElementName ? hooks.secureElementName(inv.secureElement)
                                                       : inv.secureElement;
            named = nameOf.emplace(inv.secureElement, std::move(name)).first;
        }
        const std::string &seName = named->second;

        std::string rowKey = seName + '\0' + inv.transType + '\0' + inv.invType;
        auto found = rowOf.find(rowKey);
        if (found == rowOf.end()) {
            AggRow row;
            row.secureElement = seName;
            row.transType = inv.transType;
            row.invType = inv.invType;
            journalTypeCode(inv.transType, inv.invType, row.code, row.description);
            rows.push_back(std::move(row));
            found = rowOf.emplace(std::move(rowKey), rows.size() - 1).first;
        }
        AggRow &row = rows[found->second];
        row.sums += g.sums;
        if (row.codes.empty() || row.codes.back() != inv.secureElement) {
            if (std::find(row.codes.begin(), row.codes.end(), inv.secureElement) == row.codes.end())
                row.codes.push_back(inv.secureElement);
        }
        ++grouped;
        if (hooks.store)
            hooks.store(invoices, g.pos, g.date, journalTimeAsWritten(inv.timeText), g.sums);
    });
    std::stable_sort(rows.begin(), rows.end(), [](const AggRow &a, const AggRow &b) {
        if (int c = a.secureElement.compare(b.secureElement))
            return c < 0;
        return a.code < b.code;
    });
    return grouped;
}

std::string journalGrandTotalText(Money total) {
    if (total.isZero())
        return {};
    // Grouped like the picture "999,999,999,999.99", but wider: a grand total past twelve
    // digits keeps its digits instead of turning into asterisks.
    return total.grouped(2, ',', '.');
}

std::string journalDateTimeText(Date date, const std::string &time) {
    if (date.empty() || time.empty())
        return {};
    return DTOCMYS(date) + " " + time;
}

}   // namespace veldra
