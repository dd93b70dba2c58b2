/*
 * Gives the per-user key from the environment or the login name, and keeps a process-wide list of
 * named values that MGLOBAL reads, sets or adds to. The list is a function-local static, so it is
 * built on first use and shared by every caller, and names keep the order in which they were first
 * set.
 */
#include "base/globals.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/userfolders.h"

namespace veldra {

namespace {
// Only spaces are trimmed, not tabs; a text of nothing but spaces gives an empty text.
std::string trimBlanks(const std::string &s) {
    auto b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

bool hasContent(const char *s) {
    return s && std::string(s).find_first_not_of(" \t\r\n") != std::string::npos;
}

std::vector<std::pair<std::string, Value>> &registry() {
    static std::vector<std::pair<std::string, Value>> r;
    return r;
}
}   // namespace

std::string G_USER() {
    const char *domain = std::getenv("USERDOMAIN");
    if (hasContent(domain))
        return trimBlanks(domain);
    const char *user = std::getenv("USERNAME");
    if (hasContent(user))
        return trimBlanks(user);
    // Linux sets neither variable: each account gets its own settings file by its login.
    if (std::string login = platform::loginName(); !login.empty())
        return login;
    return "KORISNIK";
}

Value MGLOBAL(const std::string &cName, const std::optional<Value> &xValue, const Value &xAdd) {
    auto &reg = registry();
    auto it = reg.begin();
    while (it != reg.end() && it->first != cName)
        ++it;
    // The held value is copied before any change, so the caller gets what the name held before
    // this call, whichever branch below runs.
    Value old = it != reg.end() ? it->second : Value(std::string());
    if (!xValue)
        return old;
    if (it == reg.end()) {
        reg.emplace_back(trimBlanks(cName), *xValue);
    } else if (xAdd.isLogical() && xAdd.logical()) {
        const Value &held = it->second;
        // Sums keep the larger decimal count: 1.5 held plus 2.25 given gives 3.75 carrying 2
        // decimals.
        if (held.isNumber() && xValue->isNumber())
            it->second =
                Value(held.num() + xValue->num(), std::max(held.decimals(), xValue->decimals()));
        else if (held.isText() && xValue->isText())
            it->second = Value(held.text() + xValue->text());
        else
            it->second = *xValue;   // kinds that do not add: the new value replaces
    } else {
        it->second = *xValue;
    }
    return old;
}

}   // namespace veldra
