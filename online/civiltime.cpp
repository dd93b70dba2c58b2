/*
 * Converts between instants and civil time for the update code. belgradeStamp turns milliseconds
 * since 1970 into Belgrade date and time strings, using the system zone data or a fixed European
 * summer-time rule. utcInstant and fileInstant give whole seconds since 1970, from a UTC date and
 * time or from a file's modification time.
 */
#include "online/civiltime.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

namespace veldra {

namespace {

// The European rule: summer time from the last Sunday of March to the last Sunday of
// October, switching at 01:00 UTC. Used only when the time-zone data are missing.
int euOffsetSeconds(const QDateTime &utc) {
    const int y = utc.date().year();
    auto lastSunday = [y](int month) {
        QDate d(y, month, QDate(y, month, 1).daysInMonth());
        // Qt numbers Monday 1 through Sunday 7: a month ending on a Thursday steps back 4 days,
        // and one ending on a Sunday (7 % 7 = 0) keeps its last day.
        return d.addDays(-(d.dayOfWeek() % 7));
    };
    const QDateTime start(lastSunday(3), QTime(1, 0), Qt::UTC);
    const QDateTime end(lastSunday(10), QTime(1, 0), Qt::UTC);
    // Start is inclusive and end exclusive: UTC+2 in summer, UTC+1 otherwise.
    return utc >= start && utc < end ? 7200 : 3600;
}

}   // namespace

CivilStamp belgradeStamp(std::int64_t utcMs) {
    // Built once. It is invalid when the system's zone data lack Europe/Belgrade.
    static const QTimeZone zone("Europe/Belgrade");
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC);
    const QDateTime t =
        zone.isValid() ? utc.toTimeZone(zone) : utc.toOffsetFromUtc(euOffsetSeconds(utc));
    return CivilStamp{t.toString("yyyyMMdd").toStdString(), t.toString("hh:mm:ss").toStdString()};
}

std::optional<std::int64_t> utcInstant(const std::string &date, const std::string &time) {
    const QDate d = QDate::fromString(QString::fromStdString(date), "yyyy-MM-dd");
    const QTime t = QTime::fromString(QString::fromStdString(time), "hh:mm:ss");
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    // Whole seconds, while belgradeStamp takes milliseconds.
    return QDateTime(d, t, Qt::UTC).toSecsSinceEpoch();
}

std::optional<std::int64_t> fileInstant(const std::string &path) {
    QFileInfo fi(QString::fromUtf8(path.c_str()));
    // Names starting with a dot count as hidden, and folders are rejected.
    if (!fi.exists() || !fi.isFile() || fi.fileName().startsWith('.'))
        return std::nullopt;
    return fi.lastModified().toSecsSinceEpoch();
}

}   // namespace veldra
