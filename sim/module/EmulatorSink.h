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
    // opened a new device; onFront (if any) whenever another visitor, or
    // nobody, is in front: the world's truth, for judging a screening.
    EmulatorSink(ModuleEmulator& emulator, std::function<void()> onPlugBack,
                 std::function<void(const world::WorldState&)> onFront = {})
        : m_emulator(emulator), m_onPlugBack(std::move(onPlugBack)), m_onFront(std::move(onFront)) {}

    // The camera is not the emulator's.
    void showScene(const world::WorldState&) override {}
    // The proximity sensor reports what the world's sensor sees.
    void showNearest(const world::WorldState& state) override;
    void setUnplugged(world::Device device, bool unplugged) override;

private:
    ModuleEmulator& m_emulator;
    std::function<void()> m_onPlugBack;
    std::function<void(const world::WorldState&)> m_onFront;
    int m_front = -1;  // none told yet
};

}  // namespace sim

#endif
