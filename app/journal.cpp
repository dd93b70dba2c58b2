#include "app/journal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <unordered_map>

#include <pugixml.hpp>

#include "base/dates.h"
#include "base/numbers.h"
#include "base/picture.h"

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

pugi::xml_node nextInvoice(pugi::xml_node from, pugi::xml_node root) {
    for (pugi::xml_node n = nextInOrder(from, root); n; n = nextInOrder(n, root))
        if (n.type() == pugi::node_element && std::strcmp(n.name(), "Invoice") == 0)
            return n;
    return {};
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

} // namespace

double journalNumber(std::string_view text) { return readNumber(text).v; }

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

void ODREDI_IZ_NIZA(const InvoiceList &list, std::size_t pos, double &osnV, double &iznosV,
                    double &osnN, double &iznosN) {
    if (pos < 1 || pos > list.size()) {
        osnV = iznosV = osnN = iznosN = 0;
        return;
    }
    const JournalInvoice &inv = list[pos - 1];
    osnN = inv.taxSpecial / 0.1;
    osnV = inv.total - inv.taxGeneral - inv.taxSpecial - inv.exempt - osnN;
    iznosV = osnV + inv.taxGeneral;
    iznosN = osnN + inv.taxSpecial;
}

// ---- document ---------------------------------------------------------------------------

struct JournalDocument::Impl {
    std::string bytes;
    pugi::xml_document doc;
};

JournalDocument::JournalDocument() : d(std::make_unique<Impl>()) {}
JournalDocument::~JournalDocument() = default;

int JournalDocument::parse(std::string bytes) {
    d->doc.reset();
    d->bytes = std::move(bytes);
    if (d->bytes.empty())
        return 0;
    // Entity references stay as written: an item "A &amp; B" reaches the reports like that.
    const unsigned options = pugi::parse_default & ~pugi::parse_escapes;
    pugi::xml_parse_result r = d->doc.load_buffer_inplace(d->bytes.data(), d->bytes.size(),
                                                          options, pugi::encoding_utf8);
    // Blanks, comments or a declaration alone make a journal without invoices; plain text
    // that does not even start like markup is a broken file.
    if (r.status == pugi::status_no_document_element && looksLikeMarkup(d->bytes))
        return 0;
    return int(r.status);
}

int JournalDocument::parseFile(const std::string &path) {
    std::string bytes;
    try {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            in.seekg(0, std::ios::end);
            std::streamoff size = in.tellg();
            if (size > 0) {
                bytes.resize(std::size_t(size));
                in.seekg(0);
                in.read(bytes.data(), size);
                bytes.resize(std::size_t(in.gcount()));
            }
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

double JournalDocument::readInvoices(InvoiceList &out, std::string &currentTin,
                                     const std::function<bool(std::size_t)> &progress) const {
    double grand = 0;
    const pugi::xml_node root = d->doc;
    std::size_t count = 0;
    for (pugi::xml_node inv = nextInvoice(root, root); inv; inv = nextInvoice(inv, root)) {
        ++count;
        if (progress && !progress(count))
            break;
        // Every value starts afresh at each invoice: an invoice that lacks an element must
        // not inherit the one before it (a missing total would be counted twice).
        JournalInvoice rec;
        bool inItems = false, inTax = false;
        double total = 0, taxG = 0, taxS = 0, exempt = 0, lastAmount = 0;
        JournalItem item;
        for (pugi::xml_node n = nextInOrder(inv, inv); n; n = nextInOrder(n, inv)) {
            if (n.type() != pugi::node_element)
                continue;
            const char *name = n.name();
            switch (name[0]) {
            case 'I':
                if (!std::strcmp(name, "InvoiceNumber"))
                    rec.number = elementText(n);
                else if (!std::strcmp(name, "InvoiceType"))
                    rec.invType = elementText(n);
                else if (!std::strcmp(name, "Items"))
                    inItems = true;
                break;
            case 'T':
                if (!std::strcmp(name, "TIN"))
                    currentTin = elementText(n);
                else if (!std::strcmp(name, "TotalAmount")) {
                    if (!inItems) {
                        total = journalNumber(elementText(n));
                    } else {
                        item.amount = journalNumber(elementText(n));
                        rec.items.push_back(item);
                    }
                } else if (!std::strcmp(name, "TransactionType"))
                    rec.transType = elementText(n);
                else if (!std::strcmp(name, "TaxItems")) {
                    inItems = false;
                    inTax = true;
                }
                break;
            case 'R':
                if (!std::strcmp(name, "RequestedBy"))
                    rec.secureElement = elementText(n);
                else if (inTax && !std::strcmp(name, "Rate")) {
                    double rate = journalNumber(elementText(n));
                    if (rate == 20)
                        taxG = lastAmount;
                    else if (rate == 10)
                        taxS = lastAmount;
                    else
                        exempt = total;
                }
                break;
            case 'S':
                if (!std::strcmp(name, "SDCTime_ServerTimeZone"))
                    rec.timeText = elementText(n);
                break;
            case 'A':
                if (inTax && !std::strcmp(name, "Amount"))
                    lastAmount = journalNumber(elementText(n));
                break;
            case 'N':
                if (inItems && !std::strcmp(name, "Name")) {
                    item = JournalItem{};
                    item.name = elementText(n);
                }
                break;
            case 'Q':
                if (inItems && !std::strcmp(name, "Quantity"))
                    item.quantity = journalNumber(elementText(n));
                break;
            case 'c':
                if (inItems && !std::strcmp(name, "char"))
                    item.taxLabel = taxLabelFor(journalNumber(elementText(n)));
                break;
            case 'U':
                if (inItems && !std::strcmp(name, "UnitPrice"))
                    item.unitPrice = journalNumber(elementText(n));
                break;
            default:
                break;
            }
        }
        const double sign = rec.transType == "Refund" ? -1.0 : 1.0;
        rec.tin = currentTin;
        rec.total = sign * total;
        rec.taxGeneral = sign * taxG;
        rec.taxSpecial = sign * taxS;
        rec.exempt = sign * exempt;
        grand += rec.total;
        out.push_back(std::move(rec));
    }
    return grand;
}

// ---- grouping -----------------------------------------------------------------------------

namespace {

std::string spanKey(Date date, const std::string &time) { return DTOS(date) + time; }

} // namespace

void groupInvoices(const InvoiceList &invoices, AggRows &rows, JournalSpan &span,
                   std::string &currentTin, const GroupHooks &hooks) {
    std::unordered_map<std::string, std::size_t> rowOf;
    for (std::size_t r = 0; r < rows.size(); ++r)
        rowOf.emplace(rows[r].secureElement + '\0' + rows[r].transType + '\0' + rows[r].invType,
                      r);
    // One lookup per code and load: no name changes while a load runs.
    std::unordered_map<std::string, std::string> nameOf;
    const std::size_t n = invoices.size();
    for (std::size_t i = 1; i <= n; ++i) {
        if (hooks.progress && !hooks.progress(i, n))
            break;
        const JournalInvoice &inv = invoices[i - 1];
        if (inv.timeText.find(' ') == std::string::npos)
            continue;
        const Date date = journalDate(inv.timeText);
        const std::string time = journalTimeNormalized(inv.timeText);
        const std::string key = spanKey(date, time);
        if (!span.hasFirst() || key < spanKey(span.firstDate, span.firstTime)) {
            span.firstDate = date;
            span.firstTime = time;
        }
        if (!span.hasLast() || key > spanKey(span.lastDate, span.lastTime)) {
            span.lastDate = date;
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

        InvoiceSums s;
        ODREDI_IZ_NIZA(invoices, i, s.osnV, s.iznosV, s.osnN, s.iznosN);
        s.total = inv.total;
        s.pdvV = inv.taxGeneral;
        s.pdvN = inv.taxSpecial;
        s.iznosO = inv.exempt;
        row.total += s.total;
        row.osnV += s.osnV;
        row.pdvV += s.pdvV;
        row.iznosV += s.iznosV;
        row.osnN += s.osnN;
        row.pdvN += s.pdvN;
        row.iznosN += s.iznosN;
        row.iznosO += s.iznosO;

        if (hooks.store)
            hooks.store(invoices, i, date, journalTimeAsWritten(inv.timeText), s);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const AggRow &a, const AggRow &b) {
        if (int c = a.secureElement.compare(b.secureElement))
            return c < 0;
        return a.code < b.code;
    });
}

std::string journalGrandTotalText(double total) {
    if (total == 0)
        return {};
    std::string t = formatPicture(total, "999,999,999,999.99");
    t.erase(0, t.find_first_not_of(' '));
    return t;
}

std::string journalDateTimeText(Date date, const std::string &time) {
    if (date.empty() || time.empty())
        return {};
    return DTOCMYS(date) + " " + time;
}

} // namespace veldra
