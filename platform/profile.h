#pragma once
// Private-profile (INI) files with the Windows semantics the settings rely on; QSettings is
// not used because it reorders and escapes.
//
// - Bytes in, bytes out; untouched lines keep their bytes and line ends exactly.
// - "[section]" and "key=value" lines; names are matched case-insensitively (ASCII) after
//   trimming blanks and tabs; a value is trimmed; lines starting with ";" are comments.
// - A new key is appended after the last line of its section, a new section goes to the end
//   of the file (after an empty line when the file is not empty); new lines end in CR LF.
// - An absent file reads as defaults. The first of repeated sections/keys counts.
// - Writers hold the file exclusively while they read, change and write it; readers hold it
//   shared, so processes of this system never see half-written files.
#include <optional>
#include <string>
#include <string_view>

namespace veldra::platform {

// Reads like GetPrivateProfileString into a buffer of bufferSize characters:
// - section and key given: the value, cut to bufferSize - 1 characters; when the file,
//   section or key is absent the default (or empty) is copied instead, cut the same way;
// - key absent: the key names of the section, each followed by a zero byte;
// - section absent: the section names, each followed by a zero byte.
// Answers the number of characters placed in `out` (list results: without the final zero).
std::size_t getProfileString(const std::optional<std::string> &section,
                             const std::optional<std::string> &key,
                             const std::optional<std::string> &defaultValue, std::string &out,
                             std::size_t bufferSize, const std::string &path);

// Writes like WritePrivateProfileString: value absent deletes the key, key absent deletes
// the whole section. Creates the file when needed. False when the file cannot be read or
// written (a missing or read-only folder, a read-only file) or the section is absent.
bool writeProfileString(const std::optional<std::string> &section,
                        const std::optional<std::string> &key,
                        const std::optional<std::string> &value, const std::string &path);

}   // namespace veldra::platform
