#pragma once
// The fiscal journal as the main window keeps it: the invoices read from the XML journal,
// the rows grouped per secure element and type, the rows as the summary table shows them,
// and the header values (TIN, first and last signing time, grand total).
//
// The reader works without any window: bytes in, invoice list and grouped rows out, so the
// report builders and the tests use the same code the "Učitaj XML fajl" button runs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/money.h"
#include "core/value.h"

namespace veldra {

// One item of an invoice. Values are never signed (a refund's items stay positive).
struct JournalItem {
    std::string name;   // entity references decoded ("&amp;" is "&")
    double quantity = 0;
    Money unitPrice;
    Money amount;
    std::string taxLabel = " ";   // one letter: "Đ", "E", "A", "G", "!" or the default blank
};

// The items of one invoice, in document order. An invoice inside another is read inside it and
// on its own with the same items: the outer list holds the inner one's items by sharing its
// list, not by copying it, so that invoices nested deep take memory in proportion to the file.
// Lists are never changed once shared.
//
// While an invoice inside another is read, an item made before any Name of it may still lack
// fields that the item current around it gives (an "open" item): the list keeps which fields it
// holds, and a shared list is appended with the item that fills its open fields, without
// copying the list. Open fields that nothing fills keep the item's own (default) values. An
// open item always holds its amount.
class InvoiceItems {
public:
    class const_iterator;

    // The fields of an item.
    enum Field : unsigned char {
        kQuantity = 1,
        kUnitPrice = 2,
        kAmount = 4,
        kLabel = 8,
        kName = 16,
        kAll = 31
    };

    InvoiceItems() = default;
    InvoiceItems(const InvoiceItems &) = default;
    InvoiceItems(InvoiceItems &&) noexcept = default;
    InvoiceItems &operator=(const InvoiceItems &) = default;
    InvoiceItems &operator=(InvoiceItems &&) noexcept = default;
    // Lists inside lists go one at a time: a chain of thousands would exhaust the stack.
    ~InvoiceItems();

    void push_back(JournalItem item);
    // An item holding only the fields `held` (kAmount among them); the others are open.
    void pushOpen(JournalItem item, unsigned char held);
    // Appends every item of `shared`, which is not copied; the fields `fillHeld` of `fill` fill
    // the fields its items leave open.
    void append(const std::shared_ptr<const InvoiceItems> &shared,
                const JournalItem *fill = nullptr, unsigned char fillHeld = 0);
    // Gives back the room kept for more items.
    void shrink_to_fit();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The item at `k`, walking the list: for small lists.
    JournalItem operator[](std::size_t k) const;
    const_iterator begin() const;
    const_iterator end() const;

    // The sum of the items labelled "G" or "A", and whether any is (open labels are not).
    const Money &exemptLabelled() const { return labelled_; }
    bool anyExemptLabel() const { return anyLabel_; }

    // Whether the two lists are made alike: the same own items and the same shared lists, filled
    // alike. Lists made alike hold the same items.
    bool madeAlike(const InvoiceItems &o) const;

private:
    struct Fill {
        JournalItem item;
        unsigned char held;
    };
    // Own items, then a shared list with what fills its open fields.
    struct Part {
        std::vector<JournalItem> own;
        std::vector<unsigned char> held;   // per own item; empty: every item whole
        std::shared_ptr<const InvoiceItems> then;
        std::shared_ptr<const Fill> fill;
    };
    std::vector<Part> parts_;
    std::size_t size_ = 0;
    Money labelled_;
    // Of the items whose label is open: the sum of their amounts, and whether there is any.
    Money openLabelled_;
    bool anyLabel_ = false;
    bool anyOpenLabel_ = false;
    unsigned char open_ = 0;   // the fields some item leaves open
};

class InvoiceItems::const_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = JournalItem;
    using difference_type = std::ptrdiff_t;
    using pointer = const JournalItem *;
    using reference = const JournalItem &;

    const_iterator() = default;
    reference operator*() const { return filled_ ? cur_ : *at_; }
    pointer operator->() const { return filled_ ? &cur_ : at_; }
    const_iterator &operator++();
    const_iterator operator++(int) {
        const_iterator was = *this;
        ++*this;
        return was;
    }
    bool operator==(const const_iterator &o) const { return at_ == o.at_; }

private:
    friend class InvoiceItems;
    struct Frame {
        const InvoiceItems *list;
        std::size_t part, item;   // `item` == own.size(): the part's shared list is next
        int fill;                 // index in `fills_` of what fills this list's items, or -1
        bool ownFill;             // that fill was made for this frame
    };
    explicit const_iterator(const InvoiceItems *list);
    void settle();
    std::vector<Frame> stack_;   // the lists being walked, innermost last
    std::vector<Fill> fills_;    // the fills of the frames, each with those around it
    const JournalItem *at_ = nullptr;
    JournalItem cur_;   // the item at `at_` with its open fields filled
    bool filled_ = false;
};

// The eight VAT sums, in the one order every list of them follows: total, general base,
// general tax, general total, special base, special tax, special total, exempt.
struct VatSums {
    Money total, osnV, pdvV, iznosV, osnN, pdvN, iznosN, iznosO;

    static constexpr std::size_t kCount = 8;
    // Field and column keys in that order.
    static constexpr const char *kKeys[kCount] = {"UKUPNO", "OSN_V", "PDV_V",   "IZNOS_V",
                                                  "OSN_N",  "PDV_N", "IZNOS_N", "IZNOS_O"};
    Money &operator[](std::size_t k);
    const Money &operator[](std::size_t k) const;
    VatSums &operator+=(const VatSums &o);
};

inline constexpr Money VatSums::*kVatFields[VatSums::kCount] = {
    &VatSums::total, &VatSums::osnV, &VatSums::pdvV,   &VatSums::iznosV,
    &VatSums::osnN,  &VatSums::pdvN, &VatSums::iznosN, &VatSums::iznosO};
inline Money &VatSums::operator[](std::size_t k) { return this->*kVatFields[k]; }
inline const Money &VatSums::operator[](std::size_t k) const { return this->*kVatFields[k]; }
inline VatSums &VatSums::operator+=(const VatSums &o) {
    for (std::size_t k = 0; k < kCount; ++k)
        (*this)[k] += o[k];
    return *this;
}

// One `Invoice` element of the journal, in document order.
struct JournalInvoice {
    std::string number;          // InvoiceNumber
    std::string tin;             // the current TIN when the invoice was read
    std::string secureElement;   // RequestedBy, as written
    std::string timeText;        // SDCTime_ServerTimeZone, whole, as written
    Money total;                 // sign * TotalAmount
    std::string transType;       // TransactionType, as written
    std::string invType;         // InvoiceType, as written
    Money taxGeneral;            // sign * tax amount at rate 20
    Money taxSpecial;            // sign * tax amount at rate 10
    // sign * the exempt part: the whole total when a tax item has a rate other than 20 or 10;
    // when rate 0 sits beside rate 20 or 10, the items labelled "G" or "A" (or, without such
    // labels, what the taxed rates leave of the total).
    Money exempt;
    InvoiceItems items;
};
using InvoiceList = std::vector<JournalInvoice>;

// One row per (secure element name, transaction type, invoice type).
struct AggRow {
    std::string secureElement;   // remembered name, or the code
    // The codes as written in the journal whose invoices the row holds (one, unless two
    // codes carry the same name), in the order met: a rename is remembered against them.
    std::vector<std::string> codes;
    std::string transType;
    std::string invType;
    std::string description;   // e.g. "Prodaja Promet"
    std::string code;          // two digits, e.g. "00"
    VatSums sums;
};
using AggRows = std::vector<AggRow>;

// The rows as the summary table shows them, top to bottom, each the ten values in column
// order (texts as they are, numbers rounded to the cent from the exact sums); the last one is
// the total row.
using ShownRows = std::vector<List>;

// What the main window keeps of the loaded journal. It lives as long as the window; a load
// replaces the invoices and the grouped rows, each table fill replaces the shown rows, and
// the current TIN is overwritten by each TIN element and never cleared.
struct JournalData {
    InvoiceList invoices;
    AggRows rows;
    ShownRows shown;
    std::string currentTin;   // empty = absent
    // The last load was stopped with "Prekid": it holds only part of the journal, and the
    // reports refuse, naming the stop.
    bool loadStopped = false;
};

// The VAT split of one invoice: special base = 10 N, general base = T - V - N - E - special
// base, totals = base + tax, with the invoice's total, taxes and exempt amount. Exact.
VatSums vatSplit(const JournalInvoice &inv);
// The same for the invoice at `pos` (1-based); zeros outside the list.
void ODREDI_IZ_NIZA(const InvoiceList &list, std::size_t pos, Money &osnV, Money &iznosV,
                    Money &osnN, Money &iznosN);

// Whether the reading loop reads the text of an element of this name (inside an invoice).
bool journalTextElement(std::string_view name);

// The value of a journal text where a number is wanted: the number at its start
// (blanks, sign, digits, point, digits), 0 when it does not begin with one.
double journalNumber(std::string_view text);

// Replaces entity references ("&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#NN;",
// "&#xHH;") by the characters they stand for; anything else stays as written.
std::string decodeEntities(std::string_view text);

// A cell value of an amount: rounded half away from zero to `dec` decimals, then a double.
Value moneyValue(Money m, int dec = 2);

// The signing date of a time text ("31.05.2023. 20:00:34"): the text before the first blank
// read day.month.year; empty when there is no blank or no valid date.
Date journalDate(std::string_view timeText);
// The time part (after the first blank) as written; empty when there is no blank.
std::string journalTimeAsWritten(std::string_view timeText);
// The time part with a one-digit hour made two-digit ("9:05:12" -> "09:05:12"), so that
// times order and read as the times they are.
std::string journalTimeNormalized(std::string_view timeText);

// Code and description of a transaction type and invoice type ("Sale"/"ProForma" -> "01",
// "Prodaja Predračun"; any other transaction type -> "99", "?").
void journalTypeCode(std::string_view transType, std::string_view invType, std::string &code,
                     std::string &description);

// ---- Reading a journal without a window ------------------------------------------------

class InvoiceReader;

// A parsed journal. The document is parsed in place, so it owns the file's bytes.
class JournalDocument {
public:
    JournalDocument();
    ~JournalDocument();
    JournalDocument(const JournalDocument &) = delete;
    JournalDocument &operator=(const JournalDocument &) = delete;

    // Parses the bytes (taken over) with entity references left as written. Answers the
    // parser's error number, 0 for none. An empty text, or markup without any element (blanks,
    // comments, a declaration), answers 0 and holds no Invoice; plain text answers an error.
    int parse(std::string bytes);
    // The same parse, answering the parser's own status ("no document element" included, also
    // for blanks or comments alone) and the offset where it stopped.
    int parseRaw(std::string bytes, std::size_t &offset);
    // Reads the whole file; an unreadable file is an empty text, one larger than the memory
    // answers the parser's out-of-memory number. A read that fails after the file opened
    // leaves the document empty, answers 0 and sets `readError` to the system's error number.
    int parseFile(const std::string &path, int *readError = nullptr);
    bool hasInvoice() const;

    // The reading loop: every Invoice element in document order (nested ones again on their
    // own) appended to `out`. `currentTin` is updated by every TIN element. `progress` gets
    // the count of the invoice about to begin and answers false to stop before reading it;
    // it is asked again, with the latest count, every few thousand elements of a long read.
    // A stop leaves out every invoice not read to its end (an outer one with those inside it).
    // An invoice with an amount that is not a plain decimal number ("1e5", "12,50", "- 5")
    // or is too long to hold is refused: left out of the list and the total, and described in
    // `refused` when given. Answers the grand total of the invoices read.
    Money readInvoices(InvoiceList &out, std::string &currentTin,
                       const std::function<bool(std::size_t)> &progress = {},
                       std::vector<std::string> *refused = nullptr) const;

    // Frees the document (the invoice list keeps its own copies).
    void clear();

private:
    friend class InvoiceReader;
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The reading loop of `readInvoices`, over one document or over the pieces of one in turn: an
// invoice may begin in one piece and end in a later one. Each invoice takes its place in `out`
// when it begins and is done when it ends; `out`, `currentTin` and `refused` get the invoices
// once the outermost one around them has ended. `progress` is asked as in `readInvoices`; when
// it answers false the invoices not yet done leave `out` and nothing more is read.
class InvoiceReader {
public:
    InvoiceReader(InvoiceList &out, std::string &currentTin, std::vector<std::string> *refused,
                  std::function<bool(std::size_t)> progress = {});
    ~InvoiceReader();
    InvoiceReader(const InvoiceReader &) = delete;
    InvoiceReader &operator=(const InvoiceReader &) = delete;

    // Reads the elements of a parsed document or piece. Its first `opened` elements are those
    // open where the piece begins, read before; its last `closed` end tags close the elements
    // open where it ends, which the next piece goes on with. False: stopped.
    bool read(const JournalDocument &doc, std::size_t opened = 0, std::size_t closed = 0);
    Money grand() const;               // of the invoices handed to `out`
    std::size_t invoicesMet() const;   // Invoice elements begun, refused ones included

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// What a streamed read of a journal file found.
struct JournalRead {
    int error = 0;             // the parser's error number, 0 for none
    bool anyInvoice = false;   // an Invoice element was met (refused ones count)
    bool stopped = false;      // `progress` answered false: nothing was read
    bool inPieces = false;     // read in pieces (false: the whole-document way)
    // Refused without an error: a part that cannot be cut (one tag, comment or text, or an
    // element whose text is read) or a file that must be read whole is larger than the
    // whole-read limit. Nothing was read.
    bool tooLarge = false;
    // Checked in a pass of its own before any invoice was read: a large file that does not end
    // with its first element's end tag (cut short, or more after the root).
    bool checkedFirst = false;
    Money grand;   // grand total of the invoices read
    // The file could not be read to its end (a failing disk, a share gone): the system's error
    // number. Nothing was read.
    int readError = 0;
};

// How many bytes of content one piece holds at least.
inline constexpr std::size_t kJournalPieceBytes = std::size_t(1) << 20;
// The most a piece that cannot be cut, or a file read whole, may hold.
inline constexpr std::size_t kJournalWholeBytes = std::size_t(128) << 20;

// Reads a journal file without holding it whole: the file is read in chunks and cut into
// pieces between elements, never inside an element whose text the reading loop reads, each
// piece parsed on its own (opened by the elements open at its start, closed by those open at
// its end) and read by the reading loop above, which carries the invoices open at a cut on to
// the next piece; so the invoices, their order, nested invoices and the TIN carried from one
// to the next are those of the whole document, and a broken file answers the error number the
// whole document answers. The last piece runs to the end of the file as it is. A piece that
// would pass `wholeBytes` (one huge text, tag or comment, or such an element) stops the reading; the
// rest is only checked, and without an error the file is refused as `tooLarge`. A document
// type before the root is read the whole-document way, up to `wholeBytes`. The invoices reach
// `out`, `currentTin` and `refused` only once the whole file has parsed; on an error, a
// refusal or a stop they stay untouched. A file of more than 16 pieces that does not end with
// the end tag of its first element is checked whole, piece by piece, before it is read, so the
// invoices before an error are not held meanwhile. `progress` gets the bytes read so far and the file
// size, and answers false to stop.
JournalRead readJournalFile(const std::string &path, InvoiceList &out, std::string &currentTin,
                            const std::function<bool(std::uint64_t, std::uint64_t)> &progress = {},
                            std::vector<std::string> *refused = nullptr,
                            std::size_t pieceBytes = kJournalPieceBytes,
                            std::size_t wholeBytes = kJournalWholeBytes);

// The earliest and latest signing time of the grouped invoices.
struct JournalSpan {
    Date firstDate, lastDate;
    std::string firstTime, lastTime;   // normalized "hh:mm:ss"
    bool hasFirst() const { return !firstDate.empty() && !firstTime.empty(); }
    bool hasLast() const { return !lastDate.empty() && !lastTime.empty(); }
};

// One invoice as the grouping and the per-day report see it: a blank in its time text, its
// signing date and its VAT split.
struct GroupedInvoice {
    std::size_t pos;   // 1-based
    const JournalInvoice &invoice;
    Date date;
    VatSums sums;
};

// The walk both share: every invoice of the list in order, `progress`(i, n) before each (false
// stops the walk), invoices without a blank in their time text skipped.
void forEachGroupedInvoice(const InvoiceList &invoices,
                           const std::function<bool(std::size_t, std::size_t)> &progress,
                           const std::function<void(const GroupedInvoice &)> &fn);

struct GroupHooks {
    // i (1-based) and n; answers false to stop (the invoices grouped so far stay grouped).
    std::function<bool(std::size_t, std::size_t)> progress;
    // Remembered name of a secure element code (the code itself when none).
    std::function<std::string(const std::string &)> secureElementName;
    // Stores one grouped invoice (position 1-based, date, time as written, its sums).
    std::function<void(const InvoiceList &, std::size_t, Date, const std::string &,
                       const VatSums &)>
        store;
};

// The grouping loop: groups every invoice whose time text holds a blank, keeps the span,
// fills an empty current TIN from the invoices, stores each grouped invoice, and finally
// sorts the rows by secure element name, then code. Answers how many invoices it grouped.
std::size_t groupInvoices(const InvoiceList &invoices, AggRows &rows, JournalSpan &span,
                          std::string &currentTin, const GroupHooks &hooks = {});

// "Ukupno" text of the grand total: commas between groups of three digits, a point before
// the two decimals, every digit however large; empty for 0.
std::string journalGrandTotalText(Money total);

// The header "Od"/"Do" text "yyyy-MM-dd hh:mm:ss" of a date and a normalized time.
std::string journalDateTimeText(Date date, const std::string &time);

}   // namespace veldra
