// ScenarioPlayer: plays a Scenario against one half of the simulated world.
// Its thread evaluates the scenario every tick at the time since the epoch (a
// CLOCK_MONOTONIC instant, shared by every process of the machine; times the
// world's speed, see WorldSpeed.h) and tells
// the sink what changed since the last tick; the first tick tells it all.
#ifndef SIM_WORLD_SCENARIOPLAYER_H
#define SIM_WORLD_SCENARIOPLAYER_H

#include <condition_variable>
#include <cstdint>
#include <thread>

#include "Mutex.h"
#include "Scenario.h"

namespace world {

// The half of the world a player drives. Called on the player's thread only.
class WorldSink {
public:
    virtual ~WorldSink() = default;
    // What the camera sees changed: people, objects, drift, still, reference
    // or the camera's noise.
    virtual void showScene(const WorldState& state) = 0;
    // What the proximity sensor reports changed (state.present and
    // state.distanceMm), or who is in front (state.front).
    virtual void showNearest(const WorldState& state) = 0;
    virtual void setUnplugged(Device device, bool unplugged) = 0;
};

// CLOCK_MONOTONIC now, in nanoseconds: the clock of every epoch.
int64_t monotonicNowNs();

class ScenarioPlayer {
public:
    static constexpr int kTickMs = 20;

    // Starts the thread at once. The sink must outlive the player.
    ScenarioPlayer(Scenario scenario, int64_t epochNs, WorldSink& sink);
    // Stops and joins the thread (at most one tick's sink calls).
    ~ScenarioPlayer();
    ScenarioPlayer(const ScenarioPlayer&) = delete;
    ScenarioPlayer& operator=(const ScenarioPlayer&) = delete;

private:
    void run();
    void tell(const WorldState& now, const WorldState* before);

    const Scenario m_scenario;
    const int64_t m_epochNs;
    WorldSink& m_sink;
    Mutex m_mutex;
    std::condition_variable_any m_cvStop;
    bool m_bStop GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};

}  // namespace world

#endif
