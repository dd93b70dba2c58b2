#pragma once
#include <string>

namespace veldra::platform {
// The system's temporary folder ($TMPDIR, else /tmp) ending in "/"; empty when there is none.
std::string tempFolder();
}   // namespace veldra::platform
