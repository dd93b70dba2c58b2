#pragma once
// Serbian letters between UTF-8, Windows-1250, code page 852, the 7-bit national ASCII
// variant and plain ASCII; Cyrillic <-> Latin; case changes; file-name cleaning.
// Every conversion reads its input once from left to right; characters it does not know
// pass byte for byte, so invalid UTF-8 and stray bytes come through unchanged.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>

#include "core/value.h"

namespace veldra {

// UTF-8 Serbian text to Windows-1250 letters (or ASCII with lAscii, or the 7-bit form with
// l7bit), Cyrillic to Latin while lCyr. Only in the UTF-8 letter mode; otherwise, and for a
// value that is not a text, the argument comes back unchanged.
std::string UTF8TOCP1250(const std::string &cText, bool lCyr = true, bool lAscii = false,
                         bool l7bit = false);
std::string UTF8TOCP1250(const char *cText, bool lCyr = true, bool lAscii = false,
                         bool l7bit = false);
Value UTF8TOCP1250(const Value &xText, bool lCyr = true, bool lAscii = false, bool l7bit = false);

using ReplacePairs = std::vector<std::pair<std::string, std::string>>;
// Windows-1250 letters (and A6, 8F, en dash, euro) to UTF-8, then each pair applied in
// order to the whole result.
std::string CP1250TOUTF8(const std::string &cText, const ReplacePairs &aPairs = {});

std::string UTF8TOCP852(const std::string &cText);   // only in the UTF-8 letter mode
std::string CP852TO1250(const std::string &cText);
std::string UTF8CYR(const std::string &cText);     // Latin (UTF-8) to Cyrillic (UTF-8)
std::string IZBACI_YU(const std::string &cText);   // Windows-1250 letters to ASCII forms
Value IZBACI_YU(const Value &xText);               // absent stays absent
void IZBACI_YU2(const std::string &cFrom, const std::string &cTo, std::string &cText);
std::string LOWER_1250(const std::string &cText);
std::string UPPER_1250(const std::string &cText);
std::string IZBACI_SMETNJE(const std::string &cText);
std::string IZBACI_UTF8_OZNAKU(const std::string &cText);
// Appends one code point to UTF-8 text.
void appendUtf8(std::string &out, char32_t cp);
std::string PRETVORI_SUPERSCRIPT(const std::string &cText, bool lPlain = false);
std::string PRETVORI_SUBSCRIPT(const std::string &cText, bool lPlain = false);

// Qt boundary. Windows-1250 bytes <-> QString over the whole code page (undefined bytes
// 81 83 88 90 98 become U+FFFD; characters outside the code page become "?").
QString cp1250ToQString(std::string_view bytes);
std::string qStringToCp1250(const QString &text);
// By the letter mode: UTF-8 mode reads/writes UTF-8 (invalid sequences become U+FFFD),
// Windows-1250 mode uses the two functions above.
QString textToQt(std::string_view text);
std::string textFromQt(const QString &text);

}   // namespace veldra
