#pragma once
// Texts on their way into a workbook: cleaned, made valid UTF-8 and short enough for a cell,
// and the workbook's file name made from a report title.
#include <optional>
#include <string>

#include "core/value.h"
#include "ui/kolona.h"

namespace veldra {

// Column members as both spreadsheet writers read them.
// A whole number from a number value (0 for anything else), kept within +-1,000,000.
int lxwWholeNumber(const Value &v);
// The column's type letter; "" when it has none.
std::string lxwColumnType(const MyKOLONA &k);
// Only an explicit false hides a column (absent counts as the default, visible).
bool lxwIsVisible(const MyKOLONA &k);
// A colour number 0xRRGGBB from a number or from a brush's {red, green, blue}; none for
// anything else.
std::optional<int> lxwColourNumber(const Value &v);

// Each en dash (E2 80 93) becomes "-".
std::string IZBACI_XLSX_SMETNJE(const std::string &cText);

// True for well-formed UTF-8 that holds only characters an XML document may carry
// (control characters other than tab, LF and CR are allowed: the library escapes them).
bool lxwIsValidUtf8(const std::string &cText);
// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string lxwRepairUtf8(const std::string &cText);
// Text that is not UTF-8 is read as Windows-1250; UTF-8 text passes unchanged.
std::string lxwFromCp1250(const std::string &cText);
// Cut to the 32,767 characters a cell holds, on a character boundary.
std::string lxwLimitCellText(const std::string &cText);

// The file name (without folder and extension) for a title: Serbian letters as ASCII
// (lUtf8 false) or kept (true), Cyrillic in Latin letters, "/" as "-", ":" "?" "*" and the
// double quote removed, control characters dropped; never empty, never too long for the file
// system.
std::string lxwFileBase(const std::string &cTitle, bool lUtf8);

// The library's colour for a colour number (its 0 means "no colour", so black is flagged).
unsigned lxwColour(int nColour);

}   // namespace veldra
