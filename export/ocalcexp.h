#pragma once
// One table (a column list and its rows) written through the office suite as an .ods file
// in the program's TMP folder with an Excel 97 .xls copy beside it. The same input as
// LXW_EXPORT; no menu calls it, callers that prefer the office suite do.
#include <functional>
#include <string>

#include "core/value.h"
#include "export/oocalc.h"
#include "ui/kolona.h"

namespace veldra {

// Called once after the widths are set and before the document is stored.
using CALC_HOOK = std::function<void(MyOOCalc &)>;

// Answers the .ods path (the .xls path with lVratiXls), or "" when nothing was written:
// no rows ("Nema ništa za pregled!"), no office ("OpenOffice nije dostupan!" and
// "Greška pri inicijalizaciji OOffice!"), or a failure while writing (reported, and the
// files of this export removed).
//
// Rows, cells, heading lines and post rows as for LXW_EXPORT; a cell list's fifth element is
// the cell's horizontal alignment (2 centre). Text flag true: the file name, column titles and
// cell texts take Windows-1250 letters (Cyrillic written in Latin letters); false: the file
// name gets ASCII letters and texts pass unchanged. Heading lines are never converted.
std::string CALC_EXPORT(const Value &oServer, const MyKOLONA_LIST &aKolone, const List &aNiz,
                        const std::string &cNaslov, bool lOtvori, const Value &aPosle = {},
                        const Value &aZaglavlje = {}, bool lTekstCp1250 = true,
                        bool lVratiXls = false, const CALC_HOOK &bHook = {});

// 2 (centred) for a column whose cALIGN is "C"; Nil otherwise.
Value KOLONE_ALIGN(const MyKOLONA &oKolona);

}   // namespace veldra
