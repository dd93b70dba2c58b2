#pragma once
// Number pictures: "@" + function letters (E European marks, Z zero as blanks) + blank +
// template of "9", ".", "," and literal characters. Formatting never depends on the locale.
#include <string>
#include <string_view>

namespace veldra {

// The value written with the picture: rounded half away from zero on 15 significant
// digits, asterisks when it does not fit; the result is as long as the template.
std::string formatPicture(double nValue, std::string_view cPicture);

// The same, except that a value the template cannot hold is not hidden behind asterisks: it
// is written with every digit of its amount (the double's shortest text, rounded half away
// from zero to the picture's decimals), its sign and the picture's marks and groups, wider
// than the template. Paper shows a figure whole, as the window does.
std::string formatPictureWhole(double nValue, std::string_view cPicture);

// The standard amount picture for a column nLen wide with nDec decimals.
std::string FORMIRAJ_PICT(int nLen, int nDec, bool lEur, bool lGroup = false);

// The formatted number without trailing decimal zeros, right-aligned in the same length.
std::string BEZ_DECIM(double nValue, std::string_view cPicture);

}   // namespace veldra
