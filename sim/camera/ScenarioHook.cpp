// ScenarioHook.cpp - magsim_run_scenario, magsim_play_scenario: the camera's half of the simulated
// world. A scenario player drives the scene (the people and objects in view,
// the reference source, the drift, the camera's imperfections, a still) and
// the unplugged mode.
#pragma GCC visibility push(default)
#include "magsim.h"
#pragma GCC visibility pop

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Mutex.h"
#include "ScenarioPlayer.h"
#include "SimState.h"

namespace {

// Draws the scenario's world into the scene. Called on the player's thread.
class CameraSink : public world::WorldSink {
public:
    void showScene(const world::WorldState& state) override {
        std::vector<magsim::Face> faces;
        for (const world::PersonInView& person : state.people)
            faces.push_back({person.distanceMm, person.foreheadMilli, person.canthusMilli,
                             person.glasses, person.column, person.row, person.yawDeg, person.mask,
                             person.hat, person.fringe, person.emissivity});
        std::vector<magsim::Patch> objects;
        for (const world::ObjectInView& o : state.objects)
            objects.push_back({milli(o.tempC), o.x, o.y, o.w, o.h, o.distanceMm, o.emissivity});
        const std::shared_ptr<const std::vector<int32_t>> still = stillMap(state.still);
        magsim::changeScene([&](magsim::SceneParams& p) {
            p.faces = std::move(faces);
            p.objects = std::move(objects);
            p.hasReference = state.reference.has_value();
            if (state.reference)
                p.reference = {milli(state.reference->tempC), state.reference->x,
                               state.reference->y, state.reference->distanceMm,
                               state.reference->emissivity};
            p.driftMilli = milli(state.driftC);
            p.still = still;
            p.camera = state.camera;
        });
    }
    // The camera has no proximity sensor.
    void showNearest(const world::WorldState&) override {}
    void setUnplugged(world::Device device, bool unplugged) override {
        if (device == world::Device::Camera) magsim_set_unplugged(unplugged ? 1 : 0);
    }

private:
    static int milli(double celsius) { return static_cast<int>(std::lround(celsius * 1000)); }

    // The still in thousandths of a degree, converted once per still.
    std::shared_ptr<const std::vector<int32_t>> stillMap(
        const std::shared_ptr<const world::Still>& still) {
        if (!still) return nullptr;
        if (still != m_lastStill) {
            auto map = std::make_shared<std::vector<int32_t>>(still->celsius.size());
            std::transform(still->celsius.begin(), still->celsius.end(), map->begin(),
                           [](float c) { return milli(c); });
            m_lastStill = still;
            m_lastMap = std::move(map);
        }
        return m_lastMap;
    }

    std::shared_ptr<const world::Still> m_lastStill;
    std::shared_ptr<const std::vector<int32_t>> m_lastMap;
};

Mutex g_mutex;
CameraSink g_sink;
std::unique_ptr<world::ScenarioPlayer> g_player GUARDED_BY(g_mutex);

// Stops what plays and plays scenario, if any.
void play(std::optional<world::Scenario> scenario, int64_t epochNs) {
    MutexLock lock(g_mutex);
    g_player.reset();
    if (!scenario) return;
    g_player = std::make_unique<world::ScenarioPlayer>(
        std::move(*scenario), epochNs ? epochNs : world::monotonicNowNs(), g_sink);
}

}  // namespace

extern "C" int magsim_run_scenario(const char* path, int64_t epochNs) {
    play(std::nullopt, 0);
    if (!path) return 1;
    std::string error;
    std::optional<world::Scenario> scenario = world::Scenario::load(path, error);
    if (!scenario) return 0;
    play(std::move(scenario), epochNs);
    return 1;
}

extern "C" int magsim_play_scenario(const void* scenario, int64_t epochNs) {
    play(scenario ? std::optional<world::Scenario>(*static_cast<const world::Scenario*>(scenario))
                  : std::nullopt,
         epochNs);
    return 1;
}
