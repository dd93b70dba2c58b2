#pragma once
// The process-wide date text form and epoch, and the date helpers.
#include <functional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace veldra {

// Date text form made of "dd", "mm", "yy" or "yyyy" and separators, e.g. "dd.mm.yyyy"
// (also the form in place before anything sets it). Returns the form held before.
std::string setDateFormat(const std::string &cFormat);
std::string dateFormat();
// Two-digit years (value below 100) are placed in the hundred years from the epoch.
// Returns the epoch held before; 1900 before anything sets it.
int setEpoch(int nYear);
int epoch();
void SETEPOCH();   // epoch = this year - 90

// Today's date; tests may install their own clock (returns the one held before).
Date today();
std::function<Date()> setTodaySource(std::function<Date()> source);

// The date in the text form; the empty date shows blanks where the digits stand.
std::string DTOC(Date dDate);
// Reading a date from text in the order of the text form; empty date when it is no date.
Date CTOD(std::string_view cText);

std::string DTOCMYS(Date dDate);        // "yyyy-mm-dd"; "0000-00-00" for the empty date
Date MYSTOD(std::string_view cText);    // "yyyy-mm-dd" (separators may be anything)
Date STOD(std::string_view cText);      // "yyyymmdd"
std::string DTOS(Date dDate);           // "yyyymmdd"; 8 blanks for the empty date
std::string DTOC_(Date dDate);          // "dd.mm.yy"
Date DLDOY(Date dDate);                 // 31 December of the date's year
Date DLDOY(const std::string &cYear);   // 31 December of the year written
Date DFDOY(Date dDate);                 // 1 January of the date's year
Date DFDOY(const std::string &cYear);
Date EOY();             // of today
Date EOY(Date dDate);   // 31.12. of the date's two-digit year
Date BOY();
Date BOY(Date dDate);
Date EOM(Date dDate);   // last day of the month; empty stays empty
Date BOM(Date dDate);   // first day, the year through the epoch

}   // namespace veldra
