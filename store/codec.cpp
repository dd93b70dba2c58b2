/*
 * Converts field values to and from fixed-width text: numbers with decimal rounding, dates as
 * eight digits, and memo block numbers. Store errors are built into one record form.
 * settleStoreError keeps the record as the last failure and hands it to an observer if one is set,
 * while raiseStoreError hands it to raiseError. Nonzero random stamps and readable texts for
 * system error codes are produced here too.
 */
#include "store/codec.h"
#include "store/table.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>

#include "store/table.h"

namespace veldra::store::detail {

// Right-aligns the number in width and answers false for a non-finite value, bad arguments or text
// too wide. Example: 2.675 with dec 2 prints as "2.67500000"; the digit after the second decimal
// is '5', so "267" rounds up to "268" and gives "2.68".
bool formatNumber(double v, int width, int dec, std::string &out) {
    if (!std::isfinite(v) || width <= 0 || dec < 0 || dec > 15)
        return false;
    // Print a few guard digits beyond the decimals (at about 15 significant digits the binary
    // noise is gone), then round the decimal text half away from zero, as a person would:
    // 2.675 is stored as 2.68 although its double lies just below.
    double mag = std::fabs(v);
    int intDigits = mag >= 1 ? int(std::floor(std::log10(mag))) + 1 : 0;
    // Guard digits run to about 15 significant digits, but never fewer than the decimals asked for
    // and never more than 6 past them.
    int guard = std::max(dec, std::min(dec + 6, 15 - intDigits));
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::fixed, guard);
    if (res.ec != std::errc())
        return false;
    std::string digits(buf, res.ptr);
    std::string::size_type dot = digits.find('.');
    std::string ip = dot == std::string::npos ? digits : digits.substr(0, dot);
    std::string fp = dot == std::string::npos ? std::string() : digits.substr(dot + 1);
    bool up = fp.size() > std::size_t(dec) && fp[dec] >= '5';
    fp.resize(dec, '0');
    std::string all = ip + fp;
    // The carry runs through 9s: 9.995 with dec 2 gives "999", which becomes "1000" and then
    // "10.00".
    if (up) {
        int i = int(all.size()) - 1;
        while (i >= 0 && all[i] == '9')
            all[i--] = '0';
        if (i < 0)
            all.insert(all.begin(), '1');
        else
            ++all[i];
    }
    ip = all.substr(0, all.size() - dec);
    fp = all.substr(all.size() - dec);
    std::size_t nz = ip.find_first_not_of('0');
    ip = nz == std::string::npos ? "0" : ip.substr(nz);
    // A value that rounds to zero gets no minus sign: -0.004 with dec 2 gives "0.00".
    bool zero = ip == "0" && fp.find_first_not_of('0') == std::string::npos;
    std::string text = (v < 0 && !zero ? "-" : "") + ip + (dec > 0 ? "." + fp : "");
    if (int(text.size()) > width)
        return false;
    out.assign(width - text.size(), ' ');
    out += text;
    return true;
}

// Skips leading spaces, stops at the next space, takes a comma as the decimal point and drops a
// leading plus. Text that cannot be read gives 0. from_chars stops at the first character it
// cannot use, so "1.5x" reads as 1.5.
double parseNumber(std::string_view t) {
    std::size_t b = t.find_first_not_of(' ');
    if (b == std::string_view::npos)
        return 0;
    t.remove_prefix(b);
    std::string s;
    for (char c : t) {
        if (c == ' ')
            break;
        s += c == ',' ? '.' : c;
    }
    if (!s.empty() && s[0] == '+')
        s.erase(0, 1);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (r.ec != std::errc() || !std::isfinite(v))
        return 0;
    // A negative zero is returned as plain 0.
    return v == 0 ? 0.0 : v;
}

// Blank text means block 0 and succeeds. Between the outer spaces only digits are allowed, and a
// value above 32 bits fails; on failure block stays 0.
bool memoBlock(std::string_view t, std::uint32_t &block) {
    block = 0;
    std::size_t b = t.find_first_not_of(' ');
    if (b == std::string_view::npos)
        return true;
    std::size_t e = t.find_last_not_of(' ');
    std::uint64_t v = 0;
    for (std::size_t i = b; i <= e; ++i) {
        if (t[i] < '0' || t[i] > '9')
            return false;
        v = v * 10 + std::uint64_t(t[i] - '0');
        if (v > 0xFFFFFFFFull)
            return false;
    }
    block = std::uint32_t(v);
    return true;
}

// Reads the first 8 characters as YYYYMMDD. Anything shorter or not a digit gives an empty Date,
// and checking the date itself is left to Date::fromYmd.
Date parseDate(std::string_view t) {
    if (t.size() < 8)
        return {};
    int n[8];
    for (int i = 0; i < 8; ++i) {
        if (t[i] < '0' || t[i] > '9')
            return {};
        n[i] = t[i] - '0';
    }
    int y = n[0] * 1000 + n[1] * 100 + n[2] * 10 + n[3];
    int m = n[4] * 10 + n[5], d = n[6] * 10 + n[7];
    return Date::fromYmd(y, m, d);
}

std::string formatDate(Date d) {
    if (d.empty())
        return std::string(8, ' ');
    int y, m, dd;
    d.toYmd(y, m, dd);
    // An empty date, or a year that needs other than four digits, is written as 8 spaces.
    if (y < 1 || y > 9999)
        return std::string(8, ' ');
    char buf[9];
    buf[0] = char('0' + y / 1000);
    buf[1] = char('0' + y / 100 % 10);
    buf[2] = char('0' + y / 10 % 10);
    buf[3] = char('0' + y % 10);
    buf[4] = char('0' + m / 10);
    buf[5] = char('0' + m % 10);
    buf[6] = char('0' + dd / 10);
    buf[7] = char('0' + dd % 10);
    return std::string(buf, 8);
}

namespace {
// Function-local statics give one last-failure record and one observer for the whole process.
ErrorRecord &lastSettled() {
    static ErrorRecord rec;
    return rec;
}
std::function<void(const ErrorRecord &)> &observer() {
    static std::function<void(const ErrorRecord &)> fn;
    return fn;
}
ErrorRecord storeRecord(int genCode, const std::string &file, const std::string &operation,
                        const std::string &description, int osCode) {
    ErrorRecord rec;
    rec.genCode = genCode;
    rec.osCode = osCode;
    rec.severity = Severity::Error;
    rec.subSystem = "DBFCDX";
    rec.subCode = genCode;
    rec.description = description;
    rec.fileName = file;
    rec.operation = operation;
    rec.canDefault = true;
    return rec;
}
}   // namespace

bool settleStoreError(int genCode, const std::string &file, const std::string &operation,
                      const std::string &description, int osCode) {
    lastSettled() = storeRecord(genCode, file, operation, description, osCode);
    if (observer())
        observer()(lastSettled());
    // Always false, so a caller can return this call's result as its own failure answer.
    return false;
}

ErrorAnswer raiseStoreError(int genCode, const std::string &file, const std::string &operation,
                            const std::string &description, int osCode) {
    // Unlike settleStoreError, this neither updates the last failure nor calls the observer.
    ErrorRecord rec = storeRecord(genCode, file, operation, description, osCode);
    return raiseError(rec);
}

std::uint32_t randomStamp(std::uint32_t previous) {
    static std::mt19937 rng(std::random_device{}() ^ std::uint32_t(std::time(nullptr)) ^
                            std::uint32_t(reinterpret_cast<std::uintptr_t>(&rng)));
    std::uint32_t v;
    // Drawn again until the value is neither 0 nor the previous stamp, so two stamps in a row
    // always differ.
    do
        v = rng();
    while (v == 0 || v == previous);
    return v;
}

}   // namespace veldra::store::detail

namespace veldra::store {

bool numberFits(double v, int width, int dec) {
    std::string text;
    return detail::formatNumber(v, width, dec, text);
}

const ErrorRecord &lastFailure() { return detail::lastSettled(); }

std::string systemReason(int osCode) {
    switch (osCode) {
    case ENOSPC:
        return "nema mesta na disku";
    case EDQUOT:
        return "popunjena je kvota diska";
    case EFBIG:
        return "fajl bi prešao najveću dozvoljenu veličinu";
    case EIO:
        return "greška ulaza/izlaza na disku";
    case EROFS:
        return "disk je samo za čitanje";
    case EACCES:
    case EPERM:
        return "nema dozvole za pristup fajlu";
    case ENOLCK:
        return "sistem fajlova ne podržava zaključavanje";
    case ENOENT:
        return "fajl ne postoji";
    case EISDIR:
        return "to je folder, a ne fajl";
    case EAGAIN:
        return "fajl drži drugi program";
    case EBADF:
        return "fajl se može samo čitati";
    default:
        return std::strerror(osCode);
    }
}

void clearLastFailure() { detail::lastSettled() = ErrorRecord{}; }

std::string failureText(const ErrorRecord &rec) {
    if (rec.description.empty())
        return {};
    // Example: file "a.cdx", a description and an OS code give "a.cdx: description (reason)"; an
    // empty description gives empty text.
    std::string s = rec.fileName.empty() ? rec.description : rec.fileName + ": " + rec.description;
    if (rec.osCode)
        s += " (" + systemReason(rec.osCode) + ")";
    return s;
}

FailureObserver setFailureObserver(FailureObserver fn) {
    // Installs the new observer and returns the old one, so the caller can put it back later.
    std::swap(fn, detail::observer());
    return fn;
}

}   // namespace veldra::store
