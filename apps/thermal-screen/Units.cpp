/*
 * Converts temperatures and distances between the SDK's unit modes, writes them as text and turns
 * an SDK level into a verdict with its wording. The functions keep no state. The two format
 * functions do not convert: the value must already be in the unit of the mode passed with it.
 */
#include "Units.h"

#include <cstdio>

namespace screen {

// 37.0 °C gives 98.6 °F; unitToCelsius is the inverse.
double celsiusToUnit(double celsius, int unitMode) {
    return unitMode == kFahrenheit ? celsius * 1.8 + 32.0 : celsius;
}

double unitToCelsius(double value, int unitMode) {
    return unitMode == kFahrenheit ? (value - 32.0) / 1.8 : value;
}

// Distances test for mode 0 and temperatures for mode 1, so another mode would mean inches
// together with °C.
double reportToMillimetres(double distance, int unitMode) {
    return unitMode == kCelsius ? distance : distance * kMillimetresPerInch;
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

// Only 0, 1 and -1 are known levels; another one, such as 2, counts as Illegal and reads "no
// reading".
Verdict verdictOf(int level) {
    switch (level) {
        case 0:
            return Verdict::Pass;
        case 1:
            return Verdict::Fever;
        case -1:
            return Verdict::OutOfRange;
        default:
            return Verdict::Illegal;
    }
}

const char* verdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass:
            return "pass";
        case Verdict::Fever:
            return "FEVER";
        case Verdict::OutOfRange:
            return "out of range";
        case Verdict::Illegal:
            break;
    }
    return "no reading";
}

}  // namespace screen
