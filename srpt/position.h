#pragma once
// Position and width values of the report engine given as text: "50%" of the page extent,
// "10mm" in millimetres, or a plain leading number of device units.
#include <string_view>

namespace veldra {

bool isPercent(std::string_view text);
// The value in device units; extent is the page rect's width or height for "%".
double positionValue(std::string_view text, double extent);

}   // namespace veldra
