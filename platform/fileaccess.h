#pragma once
// Whether a file exists or can be read, asked before a caller relies on it.
#include <string>

namespace veldra::platform {

// 0 when the file opens for reading and its first byte (if any) reads; otherwise the errno
// value of the failed step (ENOENT for a missing file, EACCES without the right, EIO for a
// medium that fails).
int readFailure(const std::string &path);

// Whether the path names something that exists, a link followed to its target (a dangling
// link does not exist).
bool pathExists(const std::string &path);

}   // namespace veldra::platform
