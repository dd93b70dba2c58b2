#pragma once
// Splitting the running executable's path, as the update client names its files by it.
#include <string>

namespace veldra::online {

// Text after the last "/" (all of it when there is none).
inline std::string namePart(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Text before the last "/", without it (empty when there is none).
inline std::string folderPart(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Only A to Z change, as everywhere in the system's plain change of case.
inline std::string lowerAscii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}   // namespace veldra::online
