#pragma once
// The three reports of the loaded journal, each written as a PDF or an XLSX workbook:
// "Tabelu..." (the summary table as shown), "Detaljno..." (every item of every invoice) and
// "Saldo po datumu..." (sums per day, secure element and type, with subtotals).
//
// The entry points take what the main window holds at the click: the TIN field's text, the
// date-times of the "Od" and "Do" fields and the journal's lists. They change nothing of it.
#include <functional>
#include <string>

#include <QDateTime>

#include "app/journal.h"
#include "core/value.h"
#include "ui/kolona.h"

namespace veldra {

// Menu entries: lPdf true for "Napravi PDF", false for "Exportuj u Excel/OpenOffice".
void EXP2LXW(const MyKOLONA_LIST &aKolone, const std::string &cPib, const QDateTime &dOd,
             const QDateTime &dDo, const ShownRows &aShown, bool lPdf);
void EXP_DETALJNO(const std::string &cPib, const QDateTime &dOd, const QDateTime &dDo,
                  const InvoiceList &aInvoices, bool lPdf);
void EXP_SALDO_DATUM(const std::string &cPib, const QDateTime &dOd, const QDateTime &dDo,
                     const InvoiceList &aInvoices, bool lPdf);

// ---- The report hand-over, built without writing anything --------------------------------

struct ReportHandOver {
    MyKOLONA_LIST columns;
    List rows;   // each element a list of values in column order
    std::string title;
    List heading;   // three texts
    bool stopped = false;   // "Prekid" ended the rows early
};

// Remembered name of a secure element code (the code itself when none is remembered).
using SecureElementNamer = std::function<std::string(const std::string &)>;

// Title: TIN field, "Od" and "Do" as "yyyy-MM-dd hh-mm-ss", then the suffix ("", " XML",
// " saldo"). Heading lines: the TIN field and both times as "dd.MM.yyyy hh:mm:ss".
std::string reportTitle(const std::string &cPib, const QDateTime &dOd, const QDateTime &dDo,
                        const std::string &cSuffix);
List reportHeading(const std::string &cPib, const QDateTime &dOd, const QDateTime &dDo);

MyKOLONA_LIST detailColumns();
MyKOLONA_LIST saldoColumns();

// The rows of "Detaljno..." and "Saldo po datumu...", with their progress box ("Prekid"
// keeps the rows made so far). Without a namer the remembered names come from ZAPAMTI.
// stopped (when given) tells whether "Prekid" was pressed.
List detailRows(const InvoiceList &aInvoices, bool *stopped = nullptr);
List saldoRows(const InvoiceList &aInvoices, const SecureElementNamer &namer = {},
               bool *stopped = nullptr);

ReportHandOver buildTableReport(const MyKOLONA_LIST &aKolone, const std::string &cPib,
                                const QDateTime &dOd, const QDateTime &dDo,
                                const ShownRows &aShown);
ReportHandOver buildDetailReport(const std::string &cPib, const QDateTime &dOd,
                                 const QDateTime &dDo, const InvoiceList &aInvoices);
ReportHandOver buildSaldoReport(const std::string &cPib, const QDateTime &dOd, const QDateTime &dDo,
                                const InvoiceList &aInvoices, const SecureElementNamer &namer = {});

// Hands a report to the chosen writer (NIZ2PDF or LXW_EXPORT) as every report does.
void writeReport(const ReportHandOver &report, bool lPdf);

}   // namespace veldra
