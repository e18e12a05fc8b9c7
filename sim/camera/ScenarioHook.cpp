// ScenarioHook.cpp - magsim_run_scenario: the camera's half of the simulated
// world. A scenario player drives the scene's person and the unplugged mode
// through the same control face a test would use.
#pragma GCC visibility push(default)
#include "magsim.h"
#pragma GCC visibility pop

#include <memory>
#include <string>

#include "Mutex.h"
#include "ScenarioPlayer.h"

namespace {

class CameraSink : public world::WorldSink {
public:
    void showPerson(bool present, int distanceMm, int skinMilli) override {
        magsim_set_person(present ? 1 : 0, distanceMm, skinMilli);
    }
    void setUnplugged(world::Device device, bool unplugged) override {
        if (device == world::Device::Camera) magsim_set_unplugged(unplugged ? 1 : 0);
    }
};

Mutex g_mutex;
CameraSink g_sink;
std::unique_ptr<world::ScenarioPlayer> g_player GUARDED_BY(g_mutex);

}  // namespace

extern "C" int magsim_run_scenario(const char* path, int64_t epochNs) {
    MutexLock lock(g_mutex);
    g_player.reset();
    if (!path) return 1;
    std::string error;
    std::optional<world::Scenario> scenario = world::Scenario::load(path, error);
    if (!scenario) return 0;
    g_player = std::make_unique<world::ScenarioPlayer>(
        std::move(*scenario), epochNs ? epochNs : world::monotonicNowNs(), g_sink);
    return 1;
}
