/*
 * Converts temperatures between °C and the display unit, and writes figures with their unit.
 * formatTemperature and formatDistance take values already in the display unit; formatReading,
 * formatDifference and formatMillimetres take °C or millimetres and convert first, so a value
 * converted beforehand would be converted twice.
 */
#include "app/Units.h"

#include <cstdio>

namespace screen {

double celsiusToUnit(double celsius, int unitMode) {
    return unitMode == kFahrenheit ? celsius * 1.8 + 32.0 : celsius;
}

double unitToCelsius(double value, int unitMode) {
    return unitMode == kFahrenheit ? (value - 32.0) / 1.8 : value;
}

// The offset of 32 cancels out between two readings, so only the scale applies: 1.8 °F apart is 1
// °C apart.
double differenceToCelsius(double difference, int unitMode) {
    return unitMode == kFahrenheit ? difference / 1.8 : difference;
}

const char* temperatureUnit(int unitMode) { return unitMode == kFahrenheit ? "°F" : "°C"; }

const char* distanceUnit(int unitMode) { return unitMode == kCelsius ? "mm" : "in"; }

std::string formatTemperature(double value, int unitMode) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, temperatureUnit(unitMode));
    return text;
}

std::string formatDistance(double value, int unitMode) {
    char text[32];
    if (unitMode == kCelsius)
        std::snprintf(text, sizeof text, "%.0f mm", value);
    else
        std::snprintf(text, sizeof text, "%.1f in", value);
    return text;
}

std::string formatReading(double celsius, int unitMode) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %s", celsiusToUnit(celsius, unitMode),
                  temperatureUnit(unitMode));
    return text;
}

// Scales without the offset of 32: 0.02 °C becomes 0.036, written "+0.04 °F".
std::string formatDifference(double celsius, int unitMode) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f %s", unitMode == kFahrenheit ? celsius * 1.8 : celsius,
                  temperatureUnit(unitMode));
    return text;
}

// In inches, 500 mm is 500 / 25.4 = 19.685, which formatDistance rounds to "19.7 in".
std::string formatMillimetres(double mm, int unitMode) {
    return formatDistance(unitMode == kCelsius ? mm : mm / kMillimetresPerInch, unitMode);
}

}  // namespace screen
