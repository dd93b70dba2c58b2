/*
 * Builds the three reports of a loaded journal and passes each to the PDF or workbook writer. Each
 * entry point first checks that the TIN text is not empty. A build function then gathers columns,
 * rows, title and heading into a ReportHandOver, and writeReport hands it on. Detail and saldo
 * rows are made under a Progress box whose "Prekid" ends the loop early, and that flag travels in
 * the hand-over. Saldo rows are summed per day, sorted, and followed by subtotal rows.
 */
#include "app/reports.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>

#include "app/summary.h"
#include "app/tables.h"
#include "base/dates.h"
#include "base/files.h"
#include "base/letters.h"
#include "base/msgbox.h"
#include "export/lxw_exp.h"
#include "srpt/niz2pdf.h"
#include "ui/frame.h"

namespace veldra {

namespace {

// The loops' progress box "i/n" with "Prekid", redrawn at the pace of RedrawPace.
class Progress {
public:
    // The box opens on construction and closes in the destructor, so a loop that breaks early
    // still closes it.
    Progress() { frame_.New(Value(21), true); }
    ~Progress() { frame_.End(); }
    // False when the user asked to stop.
    bool show(std::size_t i, std::size_t n) {
        // i counts from 1, and true is passed for the first and last step; other steps are drawn
        // only when the pacer allows.
        if (pace_.due(i == 1 || i == n))
            frame_.Disp(progressText(i, n));
        // The stop flag is read at every step, whether or not the box was redrawn.
        return !frame_.lPREKID;
    }
    bool stopped() const { return frame_.lPREKID; }

private:
    MyFRAME frame_;
    RedrawPace pace_;
};

// One row of the per-day report: four texts (or a date) and eight sums.
struct SaldoRow {
    Value first;   // the date, or a text in subtotal rows
    std::string name, transType, invType;
    VatSums sums;

    // Four leading values, then the VatSums in their own order, each through moneyValue with 2
    // decimals.
    Value toValue() const {
        List r{first, Value(name), Value(transType), Value(invType)};
        for (std::size_t k = 0; k < VatSums::kCount; ++k)
            r.push_back(moneyValue(sums[k], 2));
        return Value(std::move(r));
    }
};

}   // namespace

// The title names the report's file, which holds at most 200 bytes with room for the mark of
// a stopped report. A long firm name is cut there, not the dates and the kind after it: the
// three reports of a journal keep three names. The file name's letters never take more bytes
// than the title's, so the writers cut nothing more.
std::string reportTitle(const std::string &cPib, const QDateTime &dOd, const QDateTime &dDo,
                        const std::string &cSuffix) {
    const QString f = QStringLiteral("yyyy-MM-dd hh-mm-ss");
    const std::string tail =
        " " + dOd.toString(f).toStdString() + " " + dDo.toString(f).toStdString() + cSuffix;
    // Worked example: the tail is a space, a 19-character date-time, a space, another 19-character
    // date-time, then the suffix. With " saldo" that is 46 bytes, so the TIN gets 200 minus the
    // mark's length minus 46. A tail longer than the room leaves no TIN at all.
    const std::size_t room = 200 - std::string_view(kStoppedName).size();
    return cutAtLetter(cPib, room > tail.size() ? room - tail.size() : 0) + tail;
}

List reportHeading(const std::string &cPib, const QDateTime &dOd, const QDateTime &dDo) {
    const QString f = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    return List{Value(cPib), Value(dOd.toString(f).toStdString()),
                Value(dDo.toString(f).toStdString())};
}

MyKOLONA_LIST detailColumns() {
    return {makeColumn("INV_NUM", "Broj isečka", "C", 25, 0),
            makeColumn("TRANS_TYPE", "Tip transakcije", "C", 10, 0),
            makeColumn("INV_TYPE", "Tip isečka", "C", 10, 0),
            makeColumn("PIB", "PIB", "C", 13, 0),
            makeColumn("BE", "B.E.", "C", 10, 0),
            makeColumn("DATUM_VREME", "Datum i vreme", "C", 20, 0),
            makeColumn("ARTIKAL", "Artikal", "C", 20, 0),
            makeColumn("KOL", "Količina", "N", 12, 3),
            makeColumn("CENP", "Cena", "N", 12, 2),
            makeColumn("VREDP", "Vrednost", "N", 14, 2),
            makeColumn("OZN_POREZ", "Porez", "C", 3, 0)};
}

MyKOLONA_LIST saldoColumns() {
    MyKOLONA_LIST cols{makeColumn("DATUM", "Datum", "D", 10, 0),
                       makeColumn("BE", "B.E.", "C", 10, 0),
                       makeColumn("TRANS_TYPE", "Tip transakcije", "C", 10, 0),
                       makeColumn("INV_TYPE", "Tip isečka", "C", 10, 0)};
    // The eight sums carry the summary table's keys and titles.
    for (const MyKOLONA &k : summaryColumns()) {
        // Only columns typed "N" become sum columns; columns whose type is not text, or is another
        // text, are skipped.
        if (!k.TIP.isText() || k.TIP.text() != "N")
            continue;
        cols.push_back(makeColumn(k.POLJE.text().c_str(), k.NASLOV.text().c_str(), "N", 12, 2));
    }
    return cols;
}

List detailRows(const InvoiceList &aInvoices, bool *stopped) {
    List rows;
    Progress progress;
    const std::size_t n = aInvoices.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A stop ends the loop before the next invoice, so the rows hold only whole invoices.
        if (!progress.show(i + 1, n))
            break;
        const JournalInvoice &inv = aInvoices[i];
        // An invoice with no items adds no row.
        for (const JournalItem &item : inv.items) {
            rows.push_back(Value(List{Value(inv.number), Value(inv.transType), Value(inv.invType),
                                      Value(inv.tin), Value(inv.secureElement), Value(inv.timeText),
                                      Value(item.name), Value::number(item.quantity),
                                      moneyValue(item.unitPrice, 2), moneyValue(item.amount, 2),
                                      Value(item.taxLabel)}));
        }
    }
    if (stopped)
        *stopped = progress.stopped();
    return rows;
}

List saldoRows(const InvoiceList &aInvoices, const SecureElementNamer &namer, bool *stopped) {
    // An empty namer falls back to one built from these invoices.
    const SecureElementNamer nameOf = namer ? namer : secureElementNamer(aInvoices);
    std::vector<SaldoRow> days;
    std::map<std::tuple<std::int64_t, std::string, std::string, std::string>, std::size_t> index;
    {
        Progress progress;
        // The result of show is passed back to the grouping loop, so "Prekid" reaches it as false.
        forEachGroupedInvoice(
            aInvoices, [&](std::size_t i, std::size_t n) { return progress.show(i, n); },
            [&](const GroupedInvoice &g) {
                const JournalInvoice &inv = g.invoice;
                std::string name = nameOf(inv.secureElement);
                // The key is the day number, the remembered name, transaction type and invoice
                // type. Two codes with the same remembered name therefore share one row.
                auto key = std::make_tuple(g.date.jd, name, inv.transType, inv.invType);
                auto found = index.find(key);
                if (found == index.end()) {
                    // days keeps first-seen order, and index maps each key to its position there.
                    found = index.emplace(std::move(key), days.size()).first;
                    days.push_back({Value(g.date), name, inv.transType, inv.invType, {}});
                }
                days[found->second].sums += g.sums;
            });
        if (stopped)
            *stopped = progress.stopped();
    }

    // The key is the date's DTOS text, name and both types joined with no separator. A name that
    // is a prefix of another can therefore sort by the type letters that follow it.
    auto sortKey = [](const SaldoRow &r) {
        return DTOS(r.first.date()) + r.name + r.transType + r.invType;
    };
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(days.size());
    for (std::size_t i = 0; i < days.size(); ++i)
        order.emplace_back(sortKey(days[i]), i);
    // Sorting (key, index) pairs leaves the rows in place, and stable_sort keeps first-seen order
    // among equal keys.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    std::vector<SaldoRow> perElement, perType;
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> elementIndex;
    std::map<std::pair<std::string, std::string>, std::size_t> typeIndex;
    List rows;
    rows.reserve(days.size());
    // Each day row is emitted in sorted order while its sums are added into a per-element and a
    // per-type subtotal. Each subtotal is created at its first appearance in this order.
    for (const auto &[key, i] : order) {
        const SaldoRow &d = days[i];
        rows.push_back(d.toValue());
        auto ek = std::make_tuple(d.name, d.transType, d.invType);
        auto e = elementIndex.find(ek);
        if (e == elementIndex.end()) {
            e = elementIndex.emplace(ek, perElement.size()).first;
            // The per-element subtotal puts "zbir" in the date column. The per-type one below
            // leaves that column empty and puts "zbir" in the name column.
            perElement.push_back({Value("zbir"), d.name, d.transType, d.invType, {}});
        }
        perElement[e->second].sums += d.sums;
        auto tk = std::make_pair(d.transType, d.invType);
        auto t = typeIndex.find(tk);
        if (t == typeIndex.end()) {
            t = typeIndex.emplace(tk, perType.size()).first;
            perType.push_back({Value(""), "zbir", d.transType, d.invType, {}});
        }
        perType[t->second].sums += d.sums;
    }
    // Subtotals follow all day rows: every per-element row, then every per-type row. For example,
    // two days of element X with the same types give two day rows, one X subtotal and one type
    // subtotal.
    for (const SaldoRow &r : perElement)
        rows.push_back(r.toValue());
    for (const SaldoRow &r : perType)
        rows.push_back(r.toValue());
    return rows;
}

ReportHandOver buildTableReport(const MyKOLONA_LIST &aKolone, const std::string &cPib,
                                const QDateTime &dOd, const QDateTime &dDo,
                                const ShownRows &aShown) {
    ReportHandOver r;
    r.columns = aKolone;
    // The shown rows are copied as they are, with no progress box, so stopped stays false.
    r.rows.reserve(aShown.size());
    for (const List &row : aShown)
        r.rows.push_back(Value(row));
    r.title = reportTitle(cPib, dOd, dDo, "");
    r.heading = reportHeading(cPib, dOd, dDo);
    return r;
}

ReportHandOver buildDetailReport(const std::string &cPib, const QDateTime &dOd,
                                 const QDateTime &dDo, const InvoiceList &aInvoices) {
    ReportHandOver r;
    r.columns = detailColumns();
    // The stop flag is written straight into the hand-over that is returned.
    r.rows = detailRows(aInvoices, &r.stopped);
    r.title = reportTitle(cPib, dOd, dDo, " XML");
    r.heading = reportHeading(cPib, dOd, dDo);
    return r;
}

ReportHandOver buildSaldoReport(const std::string &cPib, const QDateTime &dOd, const QDateTime &dDo,
                                const InvoiceList &aInvoices, const SecureElementNamer &namer) {
    ReportHandOver r;
    r.columns = saldoColumns();
    r.rows = saldoRows(aInvoices, namer, &r.stopped);
    r.title = reportTitle(cPib, dOd, dDo, " saldo");
    r.heading = reportHeading(cPib, dOd, dDo);
    return r;
}

// A stopped report says so in its last line and in its file name (the mark kept clear of
// the cut of a long title).
void writeReport(const ReportHandOver &report, bool lPdf) {
    // The PDF writer gets the stop flag itself; the file-name mark and closing line below are
    // built only for the workbook.
    if (lPdf) {
        NIZ2PDF(report.columns, report.rows, report.title, Value(true), report.heading, false, true,
                report.stopped);
        return;
    }
    const std::string mark = report.stopped ? kStoppedName : "";
    const std::string title =
        report.stopped ? cutFileName(report.title, 200 - mark.size()) + mark : report.title;
    const Value after =
        report.stopped ? Value(List{Value(List{Value(std::string(kStoppedLine))})}) : Value();
    LXW_EXPORT(Value(), report.columns, report.rows, title, true, after, Value(report.heading),
               false, false, {}, true);
}

namespace {
// Every report needs a loaded journal: its TIN field is filled by the load.
bool journalLoaded(const std::string &cPib) {
    // Only emptiness is checked, so a TIN of spaces passes.
    if (!cPib.empty())
        return true;
    MSG("Prvo učitajte XML fajl!");
    return false;
}
}   // namespace

void EXP2LXW(const MyKOLONA_LIST &aKolone, const std::string &cPib, const QDateTime &dOd,
             const QDateTime &dDo, const ShownRows &aShown, bool lPdf) {
    // Without a journal nothing is built or written, and the only effect is the single message
    // from journalLoaded.
    if (journalLoaded(cPib))
        writeReport(buildTableReport(aKolone, cPib, dOd, dDo, aShown), lPdf);
}

void EXP_DETALJNO(const std::string &cPib, const QDateTime &dOd, const QDateTime &dDo,
                  const InvoiceList &aInvoices, bool lPdf) {
    if (journalLoaded(cPib))
        writeReport(buildDetailReport(cPib, dOd, dDo, aInvoices), lPdf);
}

void EXP_SALDO_DATUM(const std::string &cPib, const QDateTime &dOd, const QDateTime &dDo,
                     const InvoiceList &aInvoices, bool lPdf) {
    if (journalLoaded(cPib))
        writeReport(buildSaldoReport(cPib, dOd, dDo, aInvoices), lPdf);
}

}   // namespace veldra
