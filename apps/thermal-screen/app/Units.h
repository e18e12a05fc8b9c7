// Units: the display units (°C and mm, or °F and inches) and how figures are
// written for people. The application keeps the SDK itself in °C and mm.
#ifndef THERMAL_SCREEN_UNITS_H
#define THERMAL_SCREEN_UNITS_H

#include <string>

namespace screen {

// Display units, numbered as the SDK's unit modes: 0 °C and millimetres, 1 °F
// and inches.
constexpr int kCelsius = 0;
constexpr int kFahrenheit = 1;
constexpr double kMillimetresPerInch = 25.4;

double celsiusToUnit(double celsius, int unitMode);
double unitToCelsius(double value, int unitMode);
// A temperature difference in the unit, in kelvin (°C).
double differenceToCelsius(double difference, int unitMode);

// "36.4 °C" / "97.5 °F".
std::string formatTemperature(double value, int unitMode);
// "500 mm" / "19.7 in"; the value is in the unit of the mode.
std::string formatDistance(double value, int unitMode);
const char* temperatureUnit(int unitMode);
const char* distanceUnit(int unitMode);

// A reading in °C as "35.61 °C" / "96.10 °F", and a difference of
// readings as "+0.02 °C" / "+0.04 °F".
std::string formatReading(double celsius, int unitMode);
std::string formatDifference(double celsius, int unitMode);
// A distance in millimetres in the mode's unit: "500 mm" / "19.7 in".
std::string formatMillimetres(double mm, int unitMode);

}  // namespace screen

#endif
