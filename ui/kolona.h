#pragma once
// One column of a table as it travels between the summary table, the report builders and the
// PDF/XLSX writers. A plain record: every member is read and written directly by its users and
// nothing is validated; absent members are Nil values.
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace veldra {

class MyKOLONA {
public:
    Value POLJE;                  // text: key; the first column with the key wins
    Value NASLOV;                 // text: title, a line feed starts a new title line
    Value TIP;                    // text: "C", "N" or "D"
    Value DUZ;                    // number: width in characters
    Value DEC{0};                 // number: decimals
    Value INPUTMASK;              // text: number picture
    Value aCOMBO;                 // carried only
    Value bINIT;                  // carried only
    Value cALIGN;                 // text: "L", "R", "C"; Nil leaves it to the reader
    Value lVIDLJIVA{true};        // logical: column is shown
    Value lTOTAL{false};          // logical: spreadsheet total row
    Value cLINK_AS_FOOT;          // carried only
    Value lENABLED;               // carried only
    Value bTOTAL;                 // callback: (column list, 1-based position) -> total
    Value nBACKCOLOR;             // number 0xRRGGBB: header cell background
    Value nFORECOLOR;             // number 0xRRGGBB: header cell font colour
    Value lU_ISTOM_REDU{false};   // carried only
    Value bEDITING_FINISHED;      // carried only
    Value cTRAZI_POLJE;           // carried only
    Value bPOSLE_EDIT_LBL;        // carried only
    Value cCOMPLETER;             // carried only
    Value aHEADER_FILTER;         // carried only
    Value bLISTW;                 // carried only
    // Running total pair {first, total}. Each column gets its own list; note that a copy of a
    // MyKOLONA shares the pair with its original, as list values share their elements.
    Value aTOTAL{List{Value(0), Value(0)}};

    // All parameters positional and optional (Nil = not given). Members 1-14 and
    // lU_ISTOM_REDU always take the given value or their default; nBACKCOLOR, nFORECOLOR and
    // members 18-23 change only when given. Returns the column itself.
    MyKOLONA &New(Value POLJE = {}, Value NASLOV = {}, Value TIP = {}, Value DUZ = {},
                  Value DEC = {}, Value INPUTMASK = {}, Value aCOMBO = {}, Value bINIT = {},
                  Value cALIGN = {}, Value lVIDLJIVA = {}, Value lTOTAL = {},
                  Value cLINK_AS_FOOT = {}, Value lENABLED = {}, Value bTOTAL = {},
                  Value nBACKCOLOR = {}, Value nFORECOLOR = {}, Value lU_ISTOM_REDU = {},
                  Value bEDITING_FINISHED = {}, Value cTRAZI_POLJE = {}, Value bPOSLE_EDIT_LBL = {},
                  Value cCOMPLETER = {}, Value aHEADER_FILTER = {}, Value bLISTW = {});
};

// An ordered column list.
using MyKOLONA_LIST = std::vector<MyKOLONA>;

// A column from the five members every caller of this system gives (field key, title,
// type, width, decimals).
MyKOLONA makeColumn(const char *polje, const char *naslov, const char *tip, int duz, int dec);

// The title up to its first line feed (the whole title when it has none).
std::string NASLOV_PRVI_RED(std::string_view naslov);
std::string NASLOV_PRVI_RED(const std::string &naslov);
std::string NASLOV_PRVI_RED(const char *naslov);
// A title that is not text has no first line: the empty text.
std::string NASLOV_PRVI_RED(const Value &naslov);

}   // namespace veldra
