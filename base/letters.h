#pragma once
// Serbian letters in the encoding the running program works in, and the two fixed texts
// of the record helpers. The letter mode is process-wide: false (Windows-1250) at start,
// the main program switches it to UTF-8 before it builds any text; the updater never does.
#include <optional>
#include <string>

namespace veldra {

// Answers the mode held before the call; with an argument the mode becomes that argument.
bool G_ISUTF8(std::optional<bool> lMode = {});

// Each letter read anew from the current mode.
std::string L_C();    // č
std::string L_CL();   // ć
std::string L_D();    // đ
std::string L_S();    // š
std::string L_Z();    // ž
std::string U_C();    // Č
std::string U_CL();   // Ć
std::string U_D();    // Đ (U+0110 in UTF-8, never U+00D0)
std::string U_S();    // Š
std::string U_Z();    // Ž
std::string L_L();    // ǉ in UTF-8, "lj" in Windows-1250
std::string L_N();    // ǌ in UTF-8, "nj" in Windows-1250
std::string L_X();    // Cyrillic џ in UTF-8, "d" + ž in Windows-1250
std::string U_L();    // Ǉ in UTF-8, "LJ" in Windows-1250
std::string U_N();    // Ǌ in UTF-8, "NJ" in Windows-1250
std::string U_X();    // Cyrillic Џ in UTF-8, "D" + Ž in Windows-1250

// "Slog je zaključan !" and "Ne može se dodati slog !" in the current mode.
std::string ERR_LOCK();
std::string ERR_ADD();

// The text cut to at most nMaxBytes, never inside a UTF-8 letter.
std::string cutAtLetter(const std::string &s, std::size_t nMaxBytes);

}   // namespace veldra
