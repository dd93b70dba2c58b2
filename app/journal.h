#pragma once
// The fiscal journal as the main window keeps it: the invoices read from the XML journal,
// the rows grouped per secure element and type, the rows as the summary table shows them,
// and the header values (TIN, first and last signing time, grand total).
//
// The reader works without any window: bytes in, invoice list and grouped rows out, so the
// report builders and the tests use the same code the "Učitaj XML fajl" button runs.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace veldra {

// One item of an invoice. Values are never signed (a refund's items stay positive).
struct JournalItem {
    std::string name;
    double quantity = 0;
    double unitPrice = 0;
    double amount = 0;
    std::string taxLabel = " ";   // one letter: "Đ", "E", "A", "G", "!" or the default blank
};

// One `Invoice` element of the journal, in document order.
struct JournalInvoice {
    std::string number;           // InvoiceNumber
    std::string tin;              // the current TIN when the invoice was read
    std::string secureElement;    // RequestedBy, as written
    std::string timeText;         // SDCTime_ServerTimeZone, whole, as written
    double total = 0;             // sign * TotalAmount
    std::string transType;        // TransactionType, as written
    std::string invType;          // InvoiceType, as written
    double taxGeneral = 0;        // sign * tax amount at rate 20
    double taxSpecial = 0;        // sign * tax amount at rate 10
    double exempt = 0;            // sign * total when a tax item has another rate
    std::vector<JournalItem> items;
};
using InvoiceList = std::vector<JournalInvoice>;

// One row per (secure element name, transaction type, invoice type).
struct AggRow {
    std::string secureElement;    // remembered name, or the code
    std::string transType;
    std::string invType;
    std::string description;      // e.g. "Prodaja Promet"
    std::string code;             // two digits, e.g. "00"
    double total = 0;
    double osnV = 0;              // general base
    double pdvV = 0;              // general tax
    double iznosV = 0;            // general total
    double osnN = 0;              // special base
    double pdvN = 0;              // special tax
    double iznosN = 0;            // special total
    double iznosO = 0;            // exempt
};
using AggRows = std::vector<AggRow>;

// The rows as the summary table shows them, top to bottom, each the ten values in column
// order (texts as they are, numbers unrounded); the last one is the total row.
using ShownRows = std::vector<List>;

// What the main window keeps of the loaded journal. It lives as long as the window; a load
// replaces the invoices and the grouped rows, each table fill replaces the shown rows, and
// the current TIN is overwritten by each TIN element and never cleared.
struct JournalData {
    InvoiceList invoices;
    AggRows rows;
    ShownRows shown;
    std::string currentTin;       // empty = absent
};

// The VAT split of the invoice at `pos` (1-based): special base = N / 0.1,
// general base = T - V - N - E - special base, totals = base + tax. Nothing rounded.
void ODREDI_IZ_NIZA(const InvoiceList &list, std::size_t pos, double &osnV, double &iznosV,
                    double &osnN, double &iznosN);

// The value of a journal text where a number is wanted: the number at its start
// (blanks, sign, digits, point, digits), 0 when it does not begin with one.
double journalNumber(std::string_view text);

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
    // Reads the whole file; an unreadable file is an empty text, one larger than the memory
    // answers the parser's out-of-memory number.
    int parseFile(const std::string &path);
    bool hasInvoice() const;

    // The reading loop: every Invoice element in document order (nested ones again on their
    // own) appended to `out`. `currentTin` is updated by every TIN element. `progress` gets
    // the count of the invoice about to be read and answers false to stop before reading it.
    // Answers the grand total of the invoices read.
    double readInvoices(InvoiceList &out, std::string &currentTin,
                        const std::function<bool(std::size_t)> &progress = {}) const;

    // Frees the document (the invoice list keeps its own copies).
    void clear();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The earliest and latest signing time of the grouped invoices.
struct JournalSpan {
    Date firstDate, lastDate;
    std::string firstTime, lastTime;   // normalized "hh:mm:ss"
    bool hasFirst() const { return !firstDate.empty() && !firstTime.empty(); }
    bool hasLast() const { return !lastDate.empty() && !lastTime.empty(); }
};

// Sums of one invoice as stored in the invoice table.
struct InvoiceSums {
    double total = 0, osnV = 0, pdvV = 0, iznosV = 0, osnN = 0, pdvN = 0, iznosN = 0,
           iznosO = 0;
};

struct GroupHooks {
    // i (1-based) and n; answers false to stop (the invoices grouped so far stay grouped).
    std::function<bool(std::size_t, std::size_t)> progress;
    // Remembered name of a secure element code (the code itself when none).
    std::function<std::string(const std::string &)> secureElementName;
    // Stores one grouped invoice (position 1-based, date, time as written, its sums).
    std::function<void(const InvoiceList &, std::size_t, Date, const std::string &,
                       const InvoiceSums &)>
        store;
};

// The grouping loop: groups every invoice whose time text holds a blank, keeps the span,
// fills an empty current TIN from the invoices, stores each grouped invoice, and finally
// sorts the rows by secure element name, then code.
void groupInvoices(const InvoiceList &invoices, AggRows &rows, JournalSpan &span,
                   std::string &currentTin, const GroupHooks &hooks = {});

// "Ukupno" text of the grand total: picture "999,999,999,999.99", leading blanks removed;
// empty for 0.
std::string journalGrandTotalText(double total);

// The header "Od"/"Do" text "yyyy-MM-dd hh:mm:ss" of a date and a normalized time.
std::string journalDateTimeText(Date date, const std::string &time);

} // namespace veldra
