/*
 * Turns position text into device units: a percentage of the page extent, millimetres through
 * MM2PT, or the number as given.
 */
#include "srpt/position.h"

#include "base/numbers.h"

namespace veldra {

bool isPercent(std::string_view text) { return text.find('%') != std::string_view::npos; }

double positionValue(std::string_view text, double extent) {
    const double v = readNumber(text).v;
    // A '%' anywhere in the text wins over "mm"; "50%" of an extent of 200 gives 100.
    if (isPercent(text))
        return extent * v / 100;
    if (text.find("mm") != std::string_view::npos)
        return MM2PT(v);
    return v;
}

}   // namespace veldra
