#pragma once
// Where the running program lives.
#include <string>

namespace veldra::platform {

// Full path of the running executable as the system reports it (not argv[0]); empty when
// it cannot be told.
std::string executablePath();

// The text of a path up to and including its last "/"; empty when it holds none.
std::string folderOf(const std::string &path);

// The program folder: folderOf(executablePath()), ending in "/".
// Tests point it at a scratch folder so that marker files, INI files and logs they create
// never land beside the real executable; an empty text restores the real folder.
std::string programFolder();
void setProgramFolderOverride(const std::string &folder);

}   // namespace veldra::platform
