/*
 * Keeps the process-wide date text form, the epoch and an optional clock, and turns dates into
 * text and back. DTOC and CTOD both split the current form with parseFormat into day, month, year
 * and literal fields on each call, so a new form applies from the next call on. Every date built
 * from parts passes through fromParts, which moves two-digit years into the epoch's hundred years
 * and gives the empty date for parts out of range. The fixed layouts (STOD, MYSTOD) read character
 * positions through fromPositions instead of the form.
 */
#include "base/dates.h"

#include <ctime>
#include <vector>

namespace veldra {

namespace {

std::string gFormat = "dd.mm.yyyy";
int gEpoch = 1900;
// When set, today() answers with this function's result instead of the system clock.
std::function<Date()> gToday;

struct Field {
    // Kind is the lower-cased letter, width the length of its run; literal holds the separator
    // text only for kind 0.
    char kind;   // 'd', 'm', 'y' or 0 for a literal run
    size_t width;
    std::string literal;
};

// Example: "dd.mm.yyyy" gives d/2, ".", m/2, ".", y/4. Letters match without regard to case; any
// other character joins the literal field before it, so ". " stays one field.
std::vector<Field> parseFormat(const std::string &fmt) {
    std::vector<Field> out;
    for (size_t i = 0; i < fmt.size();) {
        char c = char(std::tolower(static_cast<unsigned char>(fmt[i])));
        if (c == 'd' || c == 'm' || c == 'y') {
            size_t j = i;
            while (j < fmt.size() && std::tolower(static_cast<unsigned char>(fmt[j])) == c)
                ++j;
            out.push_back({c, j - i, {}});
            i = j;
        } else {
            if (out.empty() || out.back().kind != 0)
                out.push_back({0, 0, {}});
            out.back().literal += fmt[i++];
        }
    }
    return out;
}

// Example: padded(2024, 2) gives "24" and padded(7, 2) gives "07".
std::string padded(long long v, size_t width) {
    std::string s = std::to_string(v);
    if (s.size() > width)
        s = s.substr(s.size() - width);   // "yy" keeps the last two digits
    return std::string(width - s.size(), '0') + s;
}

// The numbers of a text in order; a run of non-digits separates them. Absurdly long digit
// runs count as a value that no date has.
std::vector<long long> numbersOf(std::string_view s) {
    std::vector<long long> out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] < '0' || s[i] > '9') {
            ++i;
            continue;
        }
        long long v = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
            v = v > 100000000 ? v : v * 10 + (s[i] - '0');
        out.push_back(v);
    }
    return out;
}

// Day, month and year as read from a text: a year below 100 lies in the epoch's century.
Date fromParts(long long d, long long m, long long y) {
    // Example with epoch 1950: 45 becomes 1945, which is below 1950, so 2045; 60 becomes 1960. The
    // window is 1950 to 2049.
    if (y >= 0 && y < 100) {
        y += gEpoch / 100 * 100;
        if (y < gEpoch)
            y += 100;
    }
    // Day is checked only against 1 to 31 here, not against the month's length. The -1 that CTOD
    // leaves in a missing field fails this check.
    if (d < 1 || d > 31 || m < 1 || m > 12 || y < 1 || y > 9999)
        return {};
    return Date::fromYmd(int(y), int(m), int(d));
}

bool allDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Fixed character positions of a text read as year, month and day. A part may be cut short
// by the end of the text or padded with blanks; anything else but digits is no date.
Date fromPositions(std::string_view s, size_t y0, size_t yn, size_t m0, size_t mn, size_t d0,
                   size_t dn) {
    // A position past the end, or a part of blanks only, gives an empty view, which allDigits
    // rejects with -1. Example: STOD("2024011") reads day "1".
    auto part = [s](size_t pos, size_t n) -> long long {
        std::string_view p = pos < s.size() ? s.substr(pos, n) : std::string_view();
        while (!p.empty() && p.front() == ' ')
            p.remove_prefix(1);
        while (!p.empty() && p.back() == ' ')
            p.remove_suffix(1);
        if (!allDigits(p))
            return -1;
        long long v = 0;
        for (char c : p)
            v = v * 10 + (c - '0');
        return v;
    };
    long long y = part(y0, yn), m = part(m0, mn), d = part(d0, dn);
    if (y < 0 || m < 0 || d < 0)
        return {};
    return fromParts(d, m, y);
}

int yearOf(Date d) {
    int y, m, dd;
    d.toYmd(y, m, dd);
    return y;
}

// A two-digit year goes through the epoch; text without digits gives the empty date.
Date firstNumberYear(const std::string &text, int day, int month) {
    auto nums = numbersOf(text);
    if (nums.empty())
        return {};
    return fromParts(day, month, nums[0]);
}

}   // namespace

std::string setDateFormat(const std::string &cFormat) {
    std::string old = gFormat;
    gFormat = cFormat;
    return old;
}

std::string dateFormat() { return gFormat; }

int setEpoch(int nYear) {
    int old = gEpoch;
    gEpoch = nYear;
    return old;
}

int epoch() { return gEpoch; }

Date today() {
    if (gToday)
        return gToday();
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0.
    return Date::fromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::function<Date()> setTodaySource(std::function<Date()> source) {
    auto old = std::move(gToday);
    gToday = std::move(source);
    return old;
}

// Example: in 2024 the epoch becomes 1934, so "33" reads as 2033 and "34" as 1934.
void SETEPOCH() { setEpoch(yearOf(today()) - 90); }

std::string DTOC(Date dDate) {
    int y, m, d;
    dDate.toYmd(y, m, d);
    std::string out;
    for (const Field &f : parseFormat(gFormat)) {
        if (f.kind == 0)
            out += f.literal;
        else if (dDate.empty())
            out += std::string(f.width, ' ');
        else
            out += padded(f.kind == 'd' ? d : f.kind == 'm' ? m : y, f.width);
    }
    return out;
}

// Numbers fill the fields in the form's order whatever the separators are; extra numbers are
// ignored, too few give the empty date. Example with "dd.mm.yyyy" and epoch 1900: "5/3/24" gives 5
// March 1924.
Date CTOD(std::string_view cText) {
    auto nums = numbersOf(cText);
    long long d = -1, m = -1, y = -1;
    size_t k = 0;
    for (const Field &f : parseFormat(gFormat)) {
        if (f.kind == 0)
            continue;
        if (k >= nums.size())
            return {};
        (f.kind == 'd' ? d : f.kind == 'm' ? m : y) = nums[k++];
    }
    return fromParts(d, m, y);
}

std::string DTOCMYS(Date dDate) {
    if (dDate.empty())
        return "0000-00-00";
    int y, m, d;
    dDate.toYmd(y, m, d);
    return padded(y, 4) + "-" + padded(m, 2) + "-" + padded(d, 2);
}

// Characters 4 and 7 are never read, so any separator passes.
Date MYSTOD(std::string_view cText) { return fromPositions(cText, 0, 4, 5, 2, 8, 2); }

Date STOD(std::string_view cText) { return fromPositions(cText, 0, 4, 4, 2, 6, 2); }

std::string DTOS(Date dDate) {
    if (dDate.empty())
        return std::string(8, ' ');
    int y, m, d;
    dDate.toYmd(y, m, d);
    return padded(y, 4) + padded(m, 2) + padded(d, 2);
}

// Example with "dd.mm.yyyy": "05.03.2024" becomes "05.03." plus "24".
std::string DTOC_(Date dDate) {
    std::string t = DTOC(dDate);
    if (t.size() < 8)
        return t;
    return t.substr(0, 6) + t.substr(t.size() - 2);
}

Date DLDOY(Date dDate) { return fromParts(31, 12, yearOf(dDate)); }
Date DLDOY(const std::string &cYear) { return firstNumberYear(cYear, 31, 12); }
Date DFDOY(Date dDate) { return fromParts(1, 1, yearOf(dDate)); }
Date DFDOY(const std::string &cYear) { return firstNumberYear(cYear, 1, 1); }

Date EOY() { return EOY(today()); }
// The year is cut to two digits and so goes through the epoch: 2024 with epoch 1900 gives
// 31.12.1924.
Date EOY(Date dDate) { return fromParts(31, 12, yearOf(dDate) % 100); }
Date BOY() { return BOY(today()); }
Date BOY(Date dDate) { return fromParts(1, 1, yearOf(dDate) % 100); }

Date EOM(Date dDate) {
    if (dDate.empty())
        return {};
    int y, m, d;
    dDate.toYmd(y, m, d);
    // Takes the first of 31, 30, 29, 28 that fromYmd builds as a non-empty date; February 2024
    // gives 29.
    for (int last = 31; last >= 28; --last) {
        Date e = Date::fromYmd(y, m, last);
        if (!e.empty())
            return e;
    }
    return {};
}

Date BOM(Date dDate) {
    if (dDate.empty())
        return {};
    int y, m, d;
    dDate.toYmd(y, m, d);
    // Example: 2024 with epoch 1934 gives 24, then 1924, which is below 1934, so 1 of the month in
    // 2024.
    return fromParts(1, m, y % 100);
}

}   // namespace veldra
