/*
 * Turns the environment variable's text into the simulation's speed factor and keeps the first
 * result for the process.
 */
#include "WorldSpeed.h"

#include <charconv>
#include <cstdlib>

namespace world {

std::optional<double> parseWorldSpeed(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    // The end test refuses trailing text, as in "2x".
    if (text.empty() || error != std::errc() || at != end) return std::nullopt;
    // Negated so that "nan", which from_chars accepts, fails too.
    if (!(value >= 1.0 && value <= kMaxWorldSpeed)) return std::nullopt;
    return value;
}

std::optional<double> worldSpeedFromEnvironment() {
    const char* text = std::getenv("THERMAL_WORLD_SPEED");
    if (!text) return 1.0;
    return parseWorldSpeed(text);
}

double worldSpeed() {
    static const double speed = worldSpeedFromEnvironment().value_or(1.0);
    return speed;
}

}  // namespace world
