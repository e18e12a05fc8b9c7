/*
 * Turns a scenario into sink calls on a thread of its own. Each pass computes the whole world
 * state for the current instant and hands on the differences from the pass before. The mutex
 * guards the stop flag alone.
 */
#include "ScenarioPlayer.h"

#include <time.h>

#include <chrono>

#include "WorldSpeed.h"

namespace world {

int64_t monotonicNowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

ScenarioPlayer::ScenarioPlayer(Scenario scenario, int64_t epochNs, WorldSink& sink)
    : m_scenario(std::move(scenario)), m_epochNs(epochNs), m_sink(sink) {
    m_thread = std::thread(&ScenarioPlayer::run, this);
}

ScenarioPlayer::~ScenarioPlayer() {
    {
        MutexLock lock(m_mutex);
        m_bStop = true;
    }
    m_cvStop.notify_all();
    m_thread.join();
}

void ScenarioPlayer::tell(const WorldState& now, const WorldState* before) {
    if (!before || !now.sameScene(*before)) m_sink.showScene(now);
    if (!before || !now.sameDistance(*before) || now.front != before->front)
        m_sink.showNearest(now);
    for (Device device : {Device::Camera, Device::Module})
        if (!before || now.isUnplugged(device) != before->isUnplugged(device))
            m_sink.setUnplugged(device, now.isUnplugged(device));
}

void ScenarioPlayer::run() {
    WorldState last;
    bool told = false;
    MutexLock lock(m_mutex);
    while (!m_bStop) {
        // Released during the sink calls, so the destructor can set the flag meanwhile.
        lock.unlock();
        // Read from the clock, not counted in ticks, so a slow sink call does not shift the
        // scenario.
        const WorldState now =
            m_scenario.at((monotonicNowNs() - m_epochNs) / 1e9 * worldSpeed());
        tell(now, told ? &last : nullptr);
        last = now;
        told = true;
        lock.lock();
        // The predicate also catches a stop set before the wait began.
        m_cvStop.wait_for(lock, std::chrono::milliseconds(kTickMs),
                          [&]() REQUIRES(m_mutex) { return m_bStop; });
    }
}

}  // namespace world
