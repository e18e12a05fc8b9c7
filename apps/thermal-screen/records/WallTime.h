// WallTime: UTC wall-clock times and dates as the records keep and take them:
// milliseconds since 1970, "2026-12-25T19:20:00.123Z", "2026-12-25".
#ifndef THERMAL_SCREEN_RECORDS_WALLTIME_H
#define THERMAL_SCREEN_RECORDS_WALLTIME_H

#include <cstdint>
#include <functional>
#include <string>

namespace screen {

// The wall clock, in milliseconds since 1970; injectable for the tests.
using WallClock = std::function<int64_t()>;
int64_t systemWallMs();

constexpr int64_t kMsPerDay = 24LL * 3600 * 1000;

// The kiosk's local day (the machine's time zone) that holds atMs: from its
// midnight to the next (23 or 25 hours on a day the clocks change), and its
// date "2026-12-25".
struct LocalDay {
    int64_t startMs = 0;
    int64_t endMs = 0;
    std::string date;
};
LocalDay localDayOf(int64_t atMs);

// "2026-12-25T19:20:00.123Z".
std::string isoTime(int64_t atMs);
// "2026-12-25".
std::string isoDate(int64_t atMs);
// The start of the day "YYYY-MM-DD" (UTC) in milliseconds; throws AppError
// (usage) naming option otherwise.
int64_t parseDate(const std::string& text, const std::string& option);

}  // namespace screen

#endif
