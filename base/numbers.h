#pragma once
// Numbers and the decimals they carry, their plain text form, reading numbers from text,
// and small value helpers. Nothing here depends on the locale.
#include <string>
#include <string_view>

#include "core/value.h"

namespace veldra {

// The value in a field of nWidth characters with nDec decimals: rounded half away from
// zero on 15 significant digits, "-" before the first digit, asterisks over the whole
// field when it does not fit.
std::string numberField(double nValue, int nWidth, int nDec = 0);

// Plain text form: whole part right-aligned in 10 characters (20 for values above
// 9,999,999,999 or below -999,999,999), then "." and the carried decimals when there are.
std::string numberText(Number n);
std::string numberText(double nValue, int nDec);
// The same without leading and trailing blanks.
std::string numberTextTrim(Number n);
std::string numberTextTrim(double nValue, int nDec);

// Decimals a plain C++ double carries: those of its shortest text (at most 15
// significant digits), as a literal written that way would carry.
int numberDecimals(double nValue);

// Arithmetic that keeps the decimals numbers carry: a sum or difference carries the larger
// count, a product the sum of the counts, a quotient 2. Division by zero goes to the
// run-time error handler (general code ZeroDiv); its default answer gives 0.
Number sumNumbers(Number a, Number b);
Number diffNumbers(Number a, Number b);
Number productNumbers(Number a, Number b);
Number quotientNumbers(Number a, Number b);
// Plain division of doubles with the same zero-divisor rule.
double divide(double a, double b);

// The number at the start of a text: blanks/tabs/CR/LF skipped, optional sign, digits with
// at most one ".", carrying as many decimals as were read after the point; 0 without digits.
Number readNumber(std::string_view cText);

Number INTELI_VAL(std::string_view cText, bool lDotGroups = false);
Number E2VAL(std::string_view cText);   // decimal comma, point groups
Number XVAL(std::string_view cText);    // decimal point, comma groups

// A spreadsheet cell value converted to a table field's type "C", "N" or "D"; absent for
// any other combination.
Value XLS_VAL(const Value &xValue, std::string_view cType, bool lWhole = false);
// Text of a text, date or number value; "" for anything else.
std::string VAR2STR(const Value &xValue);
// The value written as an expression: "<nil>", quoted text, number, .T./.F.,
// CTOD("dd.mm.yyyy"), "<niz>", "<nepoznato>".
std::string X2STR(const Value &xValue, bool lSingle = false);

bool EQ(double nA, double nB);   // |a - b| < 0.0001
// xLow <= xValue <= xHigh by the system's comparison rules (prefix rule for texts).
bool BETWEEN(const Value &xValue, const Value &xLow, const Value &xHigh);
double MM2PT(double nMm);    // nMm * 2.8346
double MM2PTX(double nMm);   // MM2PT(nMm) / 0.75

}   // namespace veldra
