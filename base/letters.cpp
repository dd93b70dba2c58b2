/*
 * Gives each Serbian letter as a UTF-8 or a Windows-1250 byte string, chosen by one process-wide
 * flag, and builds the two record-helper texts from those letters. Every call reads the flag anew,
 * so a text built before G_ISUTF8 changes the mode keeps the bytes of the old mode.
 */
#include "base/letters.h"

namespace veldra {

namespace {
bool gUtf8 = false;

std::string pick(const char *utf8, const char *cp1250) { return gUtf8 ? utf8 : cp1250; }
}   // namespace

bool G_ISUTF8(std::optional<bool> lMode) {
    bool old = gUtf8;
    if (lMode)
        gUtf8 = *lMode;
    return old;
}

std::string L_C() { return pick("\xC4\x8D", "\xE8"); }
std::string L_CL() { return pick("\xC4\x87", "\xE6"); }
std::string L_D() { return pick("\xC4\x91", "\xF0"); }
std::string L_S() { return pick("\xC5\xA1", "\x9A"); }
std::string L_Z() { return pick("\xC5\xBE", "\x9E"); }
std::string U_C() { return pick("\xC4\x8C", "\xC8"); }
std::string U_CL() { return pick("\xC4\x86", "\xC6"); }
std::string U_D() { return pick("\xC4\x90", "\xD0"); }
std::string U_S() { return pick("\xC5\xA0", "\x8A"); }
std::string U_Z() { return pick("\xC5\xBD", "\x8E"); }
std::string L_L() { return pick("\xC7\x89", "lj"); }
std::string L_N() { return pick("\xC7\x8C", "nj"); }
std::string L_X() { return pick("\xD1\x9F", "d\x9E"); }
std::string U_L() { return pick("\xC7\x87", "LJ"); }
std::string U_N() { return pick("\xC7\x8A", "NJ"); }
std::string U_X() { return pick("\xD0\x8F", "D\x8E"); }

std::string ERR_LOCK() { return "Slog je zaklju" + L_C() + "an !"; }
std::string ERR_ADD() { return "Ne mo" + L_Z() + "e se dodati slog !"; }

std::string cutAtLetter(const std::string &s, std::size_t nMaxBytes) {
    if (s.size() <= nMaxBytes)
        return s;
    std::size_t n = nMaxBytes;
    // Backs up over UTF-8 continuation bytes (10xxxxxx) so the cut falls before a letter's first
    // byte: with a two-byte letter at bytes 1 and 2 and nMaxBytes 2, n goes from 2 to 1 and only
    // byte 0 is kept.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

}   // namespace veldra
