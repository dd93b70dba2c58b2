#pragma once
// Files and folders only this user may read, made without following a link planted at
// their name.
#include <string>

namespace veldra::platform {

// Replaces whatever file or link stands at the path by a new file of mode 0600 holding the
// bytes. False when the file cannot be made or written whole.
bool writePrivateFile(const std::string &path, const std::string &bytes);

// Makes the folder with mode 0700 when it is missing. True when a real folder (not a link)
// of this user stands at the path afterwards.
bool makePrivateFolder(const std::string &path);

} // namespace veldra::platform
