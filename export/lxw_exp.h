#pragma once
// One table (a column list and its rows) written as a one-sheet XLSX workbook in the program's
// TMP folder and opened with the desktop's spreadsheet application; plus the small routines a
// caller's hook uses to add a sum formula under a column, and the colour and number-format
// helpers shared by the spreadsheet writers.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <xlsxwriter.h>

#include "core/value.h"
#include "ui/kolona.h"

namespace veldra {

// Per-column data formats of one export: slot i-1 belongs to column i of the column list
// (hidden columns included); hidden columns hold nullptr.
using LxwFormats = std::vector<lxw_format *>;

// Called once after the sheet is complete and before the workbook is written:
// (worksheet, workbook, header row index or none, last data row index, data formats).
// Row indexes are 0-based; the last data row counts neither the totals nor the post rows.
using LXW_HOOK = std::function<void(lxw_worksheet *, lxw_workbook *, std::optional<int>, int,
                                    const LxwFormats &)>;

// Writes the table and answers the workbook's path, or "" when nothing was written (no rows:
// "Nema ništa za pregled!"; a file that could not be written is reported in a message box).
//
// Rows: a list whose elements are lists of values in column order, hidden columns included.
// A cell is a plain value or a cell list {value, unused, background, font colour}: a
// background or font colour is a colour number (RGB), the colour of a brush; Nil = none.
// Heading lines: a list of texts, or of lists of texts (spread over columns A, B, ...).
// Post rows: a list of rows written after the data and totals rows (Nil = none).
// Text flag true: texts are UTF-8 and the file name keeps the Serbian letters; false: the file
// name gets ASCII letters and Windows-1250 texts are converted (UTF-8 texts pass unchanged).
// Numbers are written in the C numeric locale, whatever the desktop's locale.
std::string LXW_EXPORT(const Value &oServer, const MyKOLONA_LIST &aKolone, const List &aNiz,
                       const std::string &cNaslov, bool lOtvori, const Value &aPosle = {},
                       const Value &aZaglavlje = {}, bool lTekstUtf8 = true,
                       bool lRezervisano = false, const LXW_HOOK &bHook = {},
                       bool lBezZbira = false);

// An object that can export itself (a browse): its columns, rows and title, with optional
// post rows, heading lines and text flag.
struct LxwBrowse {
    Value oSERVER;
    MyKOLONA_LIST aKOLONE;
    List aNIZ;
    std::string cNASLOV;
    std::function<Value(bool)> bPOST_ZBIR;                 // post rows; empty = none
    std::function<Value(const LxwBrowse &)> bZAG_EXPORT;   // heading lines; empty = none
    std::optional<bool> lTREBA_CP1250;                     // the text flag; none = default
};
void FUNC_LXW(const LxwBrowse &oBrowse);

// Hook routines: a column is found by POLJE (exact, first match).
int LXW_KOLONA_BROJ0(const std::string &cPolje, const MyKOLONA_LIST &aKolone);   // 0 if none
std::string LXW_KOLONA_SLOVO(const std::string &cPolje, const MyKOLONA_LIST &aKolone);
lxw_format *LXW_KOLONA_FORMAT(const std::string &cPolje, const MyKOLONA_LIST &aKolone,
                              const LxwFormats &aFormati);
void LXW_PISI_ZBIR(lxw_worksheet *oSheet, const std::string &cPolje, const MyKOLONA_LIST &aKolone,
                   const LxwFormats &aFormati, int nPoslednji, std::optional<int> nHeader);

// Colour number 0xRRGGBB.
constexpr int RGB(int nRed, int nGreen, int nBlue) { return nBlue + nGreen * 256 + nRed * 65536; }

// Spreadsheet number format of a numeric column: "#,##0[.00...];[[Red]]-#,##0[.00...];\"\"".
std::string CALC_ODREDI_FORMAT(int nLen, int nDec, bool lRed = false);

// Colour-format cache of one export.
struct LxwColourFormat {
    int column = 0;                        // 0-based position in the column list
    std::optional<int> background, font;   // colour numbers
    lxw_format *format = nullptr;
    std::string numFormat;   // the number format the format carries ("" none)
};
using LxwColourCache = std::vector<LxwColourFormat>;
// The format of a coloured cell of column nKolona (0-based), shared by every cell of that
// column with the same colours.
lxw_format *LXW_NADJI_DODAJ_FORMAT_BOJE(std::optional<int> nBack, std::optional<int> nFore,
                                        LxwColourCache &aCache, int nKolona,
                                        const MyKOLONA_LIST &aKolone, lxw_workbook *oBook);

}   // namespace veldra
