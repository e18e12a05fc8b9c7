// EmulatorSink: the module's half of the simulated world. A scenario player
// drives the emulator's proximity sensor and its plug through it.
#ifndef SIM_MODULE_EMULATORSINK_H
#define SIM_MODULE_EMULATORSINK_H

#include <functional>

#include "ModuleEmulator.h"
#include "ScenarioPlayer.h"

namespace sim {

class EmulatorSink : public world::WorldSink {
public:
    // onPlugBack runs (on the player's thread) after every plug back that
    // opened a new device.
    EmulatorSink(ModuleEmulator& emulator, std::function<void()> onPlugBack)
        : m_emulator(emulator), m_onPlugBack(std::move(onPlugBack)) {}

    // The proximity sensor reports the nearest visitor.
    void showScene(const world::WorldState& state) override;
    void setUnplugged(world::Device device, bool unplugged) override;

private:
    ModuleEmulator& m_emulator;
    std::function<void()> m_onPlugBack;
};

}  // namespace sim

#endif
