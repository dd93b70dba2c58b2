#pragma once
// Splitting separated lines and list texts into values; key ranges written as text.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"

namespace veldra {

// One value per field: "N" read with INTELI_VAL, "D" read as a date, other letters text.
List CSV_PARSER(const std::string &cLine, const std::string &cSep,
                const std::vector<std::string> &aTypes);
// Texts (or numbers with lNumbers) between separators.
List ISPARSIRAJ(const std::string &cList, bool lNumbers = false, const std::string &cSep = ",");

using KeyRanges = std::vector<std::pair<std::string, std::string>>;
// "A-C, F" -> {{"A  ","C  "},{"F  ","F  "}}; cAlign "R" right-aligns the bounds.
KeyRanges PARSER(const std::string &cRanges, int nLen, const std::string &cAlign = "");
bool FIND_PARSER(const KeyRanges &aRanges, const Value &xKey);

std::string HIGH(int nLen);                      // nLen bytes FF
std::string INCSTR2(const std::string &cText);   // last byte + 1 (FF -> 00); "" -> "\x01"

}   // namespace veldra
