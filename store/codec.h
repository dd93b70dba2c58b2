#pragma once
// Field value codecs shared by the table, the key expressions and the record helpers.
// Stored numbers never depend on the locale: they are formatted and parsed here.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/value.h"

namespace veldra::store::detail {

// Right-aligned text of v with `dec` decimals (half away from zero) in `width` bytes.
// False when v is not finite or does not fit.
bool formatNumber(double v, int width, int dec, std::string &out);
// The number at the start of a stored numeric field (blanks around, '-' sign, '.' or ',').
// Blank or unreadable text reads as 0.
double parseNumber(std::string_view text);
// A memo field's block number: digits right-aligned in blanks (leading zeros allowed); all
// blanks = no memo (0). False for anything else.
bool memoBlock(std::string_view text, std::uint32_t &block);
// yyyymmdd <-> Date; blank, zeros or an impossible day read as the empty date.
Date parseDate(std::string_view text);
std::string formatDate(Date d);   // 8 blanks for the empty date

// A random stamp, never 0 and never `previous`: a table's identity, and the value that binds
// a structural index to the state of its table. Random rather than counted, so two copies of
// one data folder that each take a change part ways.
std::uint32_t randomStamp(std::uint32_t previous = 0);

// Big-endian / little-endian helpers.
inline std::uint32_t le32(const unsigned char *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline std::uint16_t le16(const unsigned char *p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint32_t be32(const unsigned char *p) {
    return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 |
           std::uint32_t(p[0]) << 24;
}
inline void putLe32(unsigned char *p, std::uint32_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
    p[3] = v >> 24;
}
inline void putLe16(unsigned char *p, std::uint16_t v) {
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}
inline void putBe32(unsigned char *p, std::uint32_t v) {
    p[3] = v & 0xFF;
    p[2] = (v >> 8) & 0xFF;
    p[1] = (v >> 16) & 0xFF;
    p[0] = v >> 24;
}

// Settles a store failure: it becomes the last settled failure (see store::lastFailure) and
// goes to the failure observer, never to the error handler. Always answers false.
bool settleStoreError(int genCode, const std::string &file, const std::string &operation,
                      const std::string &description, int osCode = 0);

// Raises a store error record for the handler; answers the handler's answer.
ErrorAnswer raiseStoreError(int genCode, const std::string &file, const std::string &operation,
                            const std::string &description, int osCode = 0);

}   // namespace veldra::store::detail
