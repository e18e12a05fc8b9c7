/*
 * Converts between milliseconds since 1970 and calendar days: isoTime, isoDate and parseDate work
 * in UTC, localDayOf in the machine's time zone.
 */
#include "records/WallTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/AppError.h"

namespace screen {

int64_t systemWallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

std::tm utc(int64_t atMs) {
    const std::time_t seconds = static_cast<std::time_t>(atMs / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

}  // namespace

// For example, 1500 gives 1970-01-01T00:00:01.500Z.
std::string isoTime(int64_t atMs) {
    const std::tm t = utc(atMs);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(atMs % 1000));
    return text;
}

std::string isoDate(int64_t atMs) { return isoTime(atMs).substr(0, 10); }

LocalDay localDayOf(int64_t atMs) {
    const std::time_t seconds = static_cast<std::time_t>(atMs / 1000);
    std::tm midnight{};
    localtime_r(&seconds, &midnight);
    char date[40];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", midnight.tm_year + 1900,
                  midnight.tm_mon + 1, midnight.tm_mday);
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    // Lets mktime work out whether summer time holds at each midnight. The two ends can then lie
    // 23 or 25 hours apart, which adding a fixed day would miss.
    midnight.tm_isdst = -1;
    std::tm next = midnight;
    ++next.tm_mday;  // mktime carries it into the next month or year
    return {static_cast<int64_t>(std::mktime(&midnight)) * 1000,
            static_cast<int64_t>(std::mktime(&next)) * 1000, date};
}

int64_t parseDate(const std::string& text, const std::string& option) {
    int year = 0, month = 0, day = 0;
    char rest = 0;
    // The trailing %c must find nothing: a fourth conversion would mean text left over after the
    // day.
    if (text.size() != 10 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &rest) != 3 || month < 1 ||
        month > 12 || day < 1 || day > 31)
        throw usageError(option + " needs a date YYYY-MM-DD, not '" + text + "'");
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    const int64_t atMs = static_cast<int64_t>(timegm(&parts)) * 1000;
    // timegm carries a day that does not exist into the next month: February 30 comes back as
    // March 1 or 2, so the text no longer matches and is refused.
    if (isoDate(atMs) != text) throw usageError(option + " names no such day: '" + text + "'");
    return atMs;
}

}  // namespace screen
