/*
 * Decides whether the simulated module needs a replug link, and starts its emulator behind that
 * path.
 */
#include "simulation/EmulatedModule.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/AppError.h"

namespace screen {

std::string replugLinkPath(const Options& options, const WorldScenario* world) {
    // Without a world the list is empty, so only the unplug option can ask for a link.
    const auto& plugs =
        world ? world->scenario.plugEvents() : std::vector<world::Scenario::PlugEvent>{};
    const bool moduleReplugs = std::any_of(
        plugs.begin(), plugs.end(),
        [](const world::Scenario::PlugEvent& e) { return e.device == world::Device::Module; });
    if (!options.unplugAtS && !moduleReplugs) return {};
    // The process id keeps two runs at the same time from sharing one link.
    return (std::filesystem::temp_directory_path() /
            ("thermal-screen-module-" + std::to_string(getpid())))
        .string();
}

std::unique_ptr<sim::ModuleEmulator> startEmulator(const std::string& linkPath) {
    sim::ModuleEmulator::Options emulatorOptions;
    emulatorOptions.linkPath = linkPath;
    auto emulator = std::make_unique<sim::ModuleEmulator>(emulatorOptions);
    // On failure the unique_ptr destroys the emulator as the exception leaves.
    if (!emulator->start())
        throw runtimeError("cannot open a pseudo-terminal for the module emulator");
    return emulator;
}

}  // namespace screen
