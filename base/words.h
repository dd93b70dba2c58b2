#pragma once
// Amounts written out in Serbian words.
#include <string>

#include "core/value.h"

namespace veldra {

// E.g. {1234.56, 2} -> "JEDNAHILJADADVESTOTRIDESETČETIRI dinara 56/100"; the Serbian
// letters in the current letter mode.
std::string SLOVIMA(Number nAmount, bool lForeign = false, const std::string &cCurrency = "EUR",
                    bool lNoCurrency = false);

}   // namespace veldra
