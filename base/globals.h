#pragma once
// The per-user key and the process-wide registry of named values.
#include <optional>
#include <string>

#include "core/value.h"

namespace veldra {

// USERDOMAIN, else USERNAME (each only when it holds more than white space; trimmed), else
// the account's login name, else "KORISNIK".
std::string G_USER();

// Answers the value the name held before the call (an empty text when none). With a value:
// a new name (stored trimmed) is appended, a held one replaced, or added to when xAdd is
// exactly true (numbers summed, texts joined).
Value MGLOBAL(const std::string &cName, const std::optional<Value> &xValue = std::nullopt,
              const Value &xAdd = {});

}   // namespace veldra
