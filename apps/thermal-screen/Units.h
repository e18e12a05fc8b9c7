// Units: the SDK's unit mode and how figures are written for people.
#ifndef THERMAL_SCREEN_UNITS_H
#define THERMAL_SCREEN_UNITS_H

#include <string>

namespace screen {

// Unit modes of SetUnitMode: 0 °C and millimetres, 1 °F and inches.
constexpr int kCelsius = 0;
constexpr int kFahrenheit = 1;
constexpr double kMillimetresPerInch = 25.4;

// The SDK's default boundaries, in °C.
constexpr double kDefaultLowC = 32.0;
constexpr double kDefaultHighC = 40.0;
constexpr double kDefaultAlertC = 37.0;

double celsiusToUnit(double celsius, int unitMode);
// A temperature in the unit of unitMode in °C.
double unitToCelsius(double value, int unitMode);

// A distance report (mm, or inches in a non-zero unit mode) in millimetres.
double reportToMillimetres(double distance, int unitMode);

// "36.4 °C" / "97.5 °F".
std::string formatTemperature(double value, int unitMode);
// "500 mm" / "19.7 in"; the value is in the unit of the mode.
std::string formatDistance(double value, int unitMode);
const char* temperatureUnit(int unitMode);
const char* distanceUnit(int unitMode);

// The judgement of a reading's level.
enum class Verdict { Pass, Fever, OutOfRange, Illegal };
Verdict verdictOf(int level);
// "pass", "FEVER", "out of range", "no reading".
const char* verdictText(Verdict verdict);

}  // namespace screen

#endif
