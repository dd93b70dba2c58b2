#pragma once
// INI settings in the program folder, read and written value by value.
#include <string>

#include "core/value.h"

namespace veldra {

// The folder of the user's settings (the program folder, or in an installed program the
// user's XDG configuration folder) + cName.
std::string FN_INI(const std::string &cName);

// The value (at most 1,023 characters), or the default when the file, section or key is
// absent or the value empty. A key that is not text lists the section's key names, each
// followed by a zero byte. A default that is not text counts as empty.
std::string GETPRIVATEPROFILESTRING(const std::string &cSection, const Value &xKey,
                                    const Value &xDefault, const std::string &cIni);

// Writes a value; a value that is not text deletes the key, a key that is not text deletes
// the section. True when the file was written.
bool WRITEPRIVATEPROFILESTRING(const std::string &cSection, const Value &xKey, const Value &xValue,
                               const std::string &cIni);

bool DELINIENTRY(const std::string &cSection, const std::string &cKey, const std::string &cIni);
bool DELINISECTION(const std::string &cSection, const std::string &cIni);

}   // namespace veldra
