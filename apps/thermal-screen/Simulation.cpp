#include "Simulation.h"

#include <cmath>

namespace screen {

namespace {

// The timeline, in seconds.
constexpr double kLeadS = 1.0;        // nobody before the first visitor
constexpr double kApproachS = 1.6;    // walking up from kFarMm to kNearMm
constexpr double kStandS = 1.4;       // standing for the reading
constexpr double kLeaveS = 0.8;       // walking away
constexpr double kShortPauseS = 1.2;  // nobody between visitors
constexpr double kLongPauseS = 6.0;   // after the first visitor: over 5 s of nobody
constexpr double kWalkS = kApproachS + kStandS + kLeaveS;

constexpr int kFarMm = 2000;
constexpr int kNearMm = 500;
constexpr int kSwayMm = 8;  // a standing visitor is never quite still

constexpr int kRoomMilli = 23000;
// Body estimate of the stand-in: 36.0 + (skin - 34.0) * 0.6, so these give
// about 36.3..36.5 °C, and 37.7 °C for the fever.
constexpr int kNormalSkinMilli[] = {34500, 34800, 34300, 34700, 34600};
constexpr int kFeverSkinMilli = 36900;

int skinOf(int visitor) {
    if (visitor == Scenario::kFeverVisitor) return kFeverSkinMilli;
    constexpr int count = sizeof kNormalSkinMilli / sizeof kNormalSkinMilli[0];
    return kNormalSkinMilli[(visitor - 1) % count];
}

int lerp(int from, int to, double f) {
    return static_cast<int>(std::lround(from + (to - from) * f));
}

// Distance of a visitor s seconds into their walk; negative once gone.
int walkDistance(double s) {
    if (s < kApproachS) return lerp(kFarMm, kNearMm, s / kApproachS);
    if (s < kApproachS + kStandS)
        return kNearMm + static_cast<int>(std::lround(kSwayMm * std::sin(s * 7.0)));
    if (s < kWalkS) return lerp(kNearMm, kFarMm, (s - kApproachS - kStandS) / kLeaveS);
    return -1;
}

}  // namespace

Scenario::Scenario(int visitors) {
    double t = kLeadS;
    for (int v = 1; v <= visitors; ++v) {
        m_walks.push_back({v, skinOf(v), t});
        t += kWalkS + (v == 1 ? kLongPauseS : kShortPauseS);
    }
    m_lengthS = t;
}

Scenario::Moment Scenario::at(double t) const {
    for (const Walk& walk : m_walks) {
        const int distance = walkDistance(t - walk.startS);
        if (t >= walk.startS && distance >= 0) return {walk.visitor, distance, walk.skinMilli};
    }
    return {};
}

ScenarioPlayer::ScenarioPlayer(const Scenario& scenario, const SceneApi* scene,
                               sim::ModuleEmulator* module)
    : m_scenario(scenario), m_scene(scene), m_module(module) {}

void ScenarioPlayer::play(double t) {
    const Scenario::Moment now = m_scenario.at(t);
    if (m_started && now == m_last) return;
    if (m_scene && !m_started) m_scene->magsim_set_room(kRoomMilli);
    m_started = true;
    m_last = now;
    const bool present = now.visitor != 0;
    if (m_scene) m_scene->magsim_set_person(present ? 1 : 0, now.distanceMm, now.skinMilli);
    if (m_module)
        m_module->setPerson(present ? sim::Presence::Distance : sim::Presence::Nobody,
                            now.distanceMm);
}

// Starting from the current count keeps corrections made before the watch from being reported.
CorrectionWatch::CorrectionWatch(const SceneApi& scene)
    : m_scene(scene), m_count(scene.magsim_ffc_count()) {}

CorrectionWatch::Change CorrectionWatch::poll() {
    const int count = m_scene.magsim_ffc_count();
    const bool active = m_scene.magsim_ffc_active() != 0;
    // The counter reveals even a correction that began and ended between two polls: this poll
    // reports Started and a later one Finished. Several new corrections between polls give a
    // single Started.
    if (count != m_count) {
        m_count = count;
        m_active = true;
        m_startedAt = Clock::now();
        return Change::Started;
    }
    if (m_active && !active) {
        m_active = false;
        // Measured between the polls that noticed the two changes, so it is only as exact as the
        // polling interval.
        m_durationS = std::chrono::duration<double>(Clock::now() - m_startedAt).count();
        return Change::Finished;
    }
    return Change::None;
}

}  // namespace screen
