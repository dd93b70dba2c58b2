#pragma once
// The summary table in the middle of the main window: one row per grouped row of the loaded
// journal and a last row "Ukupno" with the column sums.
#include <cstddef>
#include <string>

#include "app/journal.h"
#include "core/value.h"
#include "ui/kolona.h"

class QFont;
class QTableWidget;

namespace veldra {

// The ten columns (BE, OPIS, UKUPNO, OSN_V, PDV_V, IZNOS_V, OSN_N, PDV_N, IZNOS_N, IZNOS_O).
MyKOLONA_LIST summaryColumns();

// Columns, header lines, widths (DUZ * factor, cut to whole pixels), stretched last section,
// no row numbers, grid, single selection.
void setupSummaryTable(QTableWidget *table, const MyKOLONA_LIST &columns, double factor,
                       const QFont &font);

// Widens each column to what the view needs to paint its widest cell and its header whole;
// the column list's width (DUZ * factor) stays the least. Rows grow for names with line
// breaks. Done again by itself after a change of the table's style or font.
void fitColumnsToContents(QTableWidget *table, const MyKOLONA_LIST &columns, double factor);

// Fills the table from the grouped rows and replaces the rows as shown (total row last), then
// widens the columns so that no cell hides a digit or a word.
void POPUNI_TABELU(const AggRows &rows, QTableWidget *table, ShownRows &shown,
                   const MyKOLONA_LIST &columns);

// Puts one typed value into the cell of `row` (1-based) and of the column whose POLJE is `key`.
void POSTAVI_KOLONU(QTableWidget *table, const MyKOLONA_LIST &columns, const std::string &key,
                    const Value &value, int row);

// Progress text "i/n", each number right-aligned in 10 characters.
std::string progressText(std::size_t i, std::size_t n);

// The cell text of a number in a column of that width and decimals ("1.234,50", "" for 0),
// with every digit however large the number.
std::string summaryNumberText(double value, int width, int dec);
// The cell text of an exact amount: the same form, every digit and cent.
std::string summaryAmountText(Money value, int dec);

}   // namespace veldra
