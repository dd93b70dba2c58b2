#pragma once
// Whether a file can be read, asked before a caller relies on it.
#include <string>

namespace veldra::platform {

// 0 when the file opens for reading and its first byte (if any) reads; otherwise the errno
// value of the failed step (ENOENT for a missing file, EACCES without the right, EIO for a
// medium that fails).
int readFailure(const std::string &path);

}   // namespace veldra::platform
