#pragma once
// The one clock of the update road. Which file is newer is decided on instants (UTC), so a
// daylight-saving change never hides a newer download; where a time is shown or written it
// is civil time in Belgrade, whatever zone the machine is set to.
#include <cstdint>
#include <optional>
#include <string>

namespace veldra {

struct CivilStamp {
    std::string date;   // yyyymmdd
    std::string time;   // hh:mm:ss
};

// The instant (milliseconds since 1970, UTC) as Belgrade civil time, with the summer-time
// rules of Europe/Belgrade (the European rule when the time-zone data are missing).
CivilStamp belgradeStamp(std::int64_t utcMs);

// A UTC date (yyyy-mm-dd) and time (hh:mm:ss) as whole seconds since 1970; nothing when
// either cannot be read.
std::optional<std::int64_t> utcInstant(const std::string &date, const std::string &time);

// The file's modification time in whole seconds since 1970. A file the folder search would
// not report (missing, a folder, hidden) has none.
std::optional<std::int64_t> fileInstant(const std::string &path);

// The rule of both roads: a candidate is newer only when it was modified in a later second.
inline bool isNewerInstant(std::int64_t candidate, std::int64_t running) {
    return candidate > running;
}

}   // namespace veldra
