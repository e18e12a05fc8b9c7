// EmulatedModule: the module emulator of a simulated run, on a
// pseudo-terminal of its own, and the path the SDK opens it by.
#ifndef THERMAL_SCREEN_SIMULATION_EMULATEDMODULE_H
#define THERMAL_SCREEN_SIMULATION_EMULATEDMODULE_H

#include <ModuleEmulator.h>

#include <memory>
#include <string>

#include "app/Options.h"
#include "simulation/Simulation.h"

namespace screen {

// A module that is to be unplugged and plugged back (--unplug-at, or the
// scenario's plug events) gets a new pseudo-terminal then: the SDK finds it
// again behind a symbolic link that follows it. Empty when the module stays
// plugged in. `world` may be null.
std::string replugLinkPath(const Options& options, const WorldScenario* world);

// Starts the emulator (behind linkPath when not empty); throws AppError when
// no pseudo-terminal can be opened. Main thread, returns at once.
std::unique_ptr<sim::ModuleEmulator> startEmulator(const std::string& linkPath);

}  // namespace screen

#endif
