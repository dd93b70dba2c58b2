/*
 * Reads and writes single INI values through the platform profile calls, passing a key or value
 * that is not text on as null, which makes the platform list keys or delete entries.
 */
#include "base/ini.h"

#include "base/files.h"
#include "platform/profile.h"

namespace veldra {

std::string FN_INI(const std::string &cName) { return userConfigFolder() + cName; }

std::string GETPRIVATEPROFILESTRING(const std::string &cSection, const Value &xKey,
                                    const Value &xDefault, const std::string &cIni) {
    std::string out;
    std::size_t n = platform::getProfileString(cSection, textOrNull(xKey), textOrNull(xDefault),
                                               out, 1024, cIni);
    // A zero count means nothing was found or the value was empty, and the default answers; for a
    // text key only the n characters read are kept.
    if (n == 0)
        return xDefault.isText() ? xDefault.text() : std::string();
    // A key list keeps the zero byte after its last name.
    return xKey.isText() ? out.substr(0, n) : out;
}

bool WRITEPRIVATEPROFILESTRING(const std::string &cSection, const Value &xKey, const Value &xValue,
                               const std::string &cIni) {
    return platform::writeProfileString(cSection, textOrNull(xKey), textOrNull(xValue), cIni);
}

bool DELINIENTRY(const std::string &cSection, const std::string &cKey, const std::string &cIni) {
    return platform::writeProfileString(cSection, cKey, std::nullopt, cIni);
}

bool DELINISECTION(const std::string &cSection, const std::string &cIni) {
    return platform::writeProfileString(cSection, std::nullopt, std::string(), cIni);
}

}   // namespace veldra
