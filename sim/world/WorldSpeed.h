// WorldSpeed: how many times faster than real time the simulated world runs.
// THERMAL_WORLD_SPEED (a number from 1 to kMaxWorldSpeed; unset: 1) is read by
// every part of the simulation alike: the scenario player, the stand-in
// camera's frame rate and corrections, the module emulator's distance reports
// and thermal-screen's screening clock. A test of what does not depend on
// wall time (the screening's states and verdicts) plays its scenario in a
// fraction of it; the SDK between them keeps real time.
#ifndef SIM_WORLD_WORLDSPEED_H
#define SIM_WORLD_WORLDSPEED_H

#include <chrono>
#include <optional>
#include <string>

namespace world {

constexpr double kMaxWorldSpeed = 16.0;

// The factor in text: nothing unless it is a number in [1, kMaxWorldSpeed].
std::optional<double> parseWorldSpeed(const std::string& text);

// THERMAL_WORLD_SPEED's factor: 1 when unset, nothing when set to anything
// but a valid factor. Any thread; reads the environment, never blocks.
std::optional<double> worldSpeedFromEnvironment();

// The factor the simulation runs at: THERMAL_WORLD_SPEED's, 1 when it is
// unset or invalid (thermal-screen refuses an invalid one at start). Read
// once per process; any thread, never blocks.
double worldSpeed();

// A span of world time as the real time it takes at worldSpeed().
template <class Rep, class Period>
std::chrono::microseconds realTimeOf(std::chrono::duration<Rep, Period> worldTime) {
    return std::chrono::microseconds(static_cast<long long>(
        std::chrono::duration<double, std::micro>(worldTime).count() / worldSpeed()));
}

}  // namespace world

#endif
