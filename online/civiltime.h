#pragma once
// The one clock of the update road. The server's times and the files' times are compared as
// civil time in Belgrade, whatever zone the machine is set to, so the SSH road's "newer"
// and the hand-over's "newer" always judge the same two instants alike.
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

// The file's modification time as Belgrade civil time. A file the folder search would not
// report (missing, a folder, hidden) has no stamp.
std::optional<CivilStamp> fileStamp(const std::string &path);

}   // namespace veldra
