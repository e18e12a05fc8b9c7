/*
 * Builds or loads a world scenario and plays it on the simulated camera and module from one common
 * epoch. WorldScenario::make() parses a file or the text of ScriptedVisitors; WorldPlayer passes
 * the result to the camera's scene and to a player that drives the module through a sink. start()
 * sets the epoch, so it must come before keepPlaying(), which measures the scenario's end from it.
 * CorrectionWatch works apart from these, by polling the scene.
 */
#include "simulation/Simulation.h"

#include <algorithm>
#include <cstdio>

#include <WorldSpeed.h>

#include "app/AppError.h"
#include "app/Options.h"

namespace screen {

namespace {

// The timeline, in seconds.
constexpr double kLeadS = 2.5;        // nobody before the first visitor: ready by then
constexpr double kStandS = 3.5;       // standing for the reading and its verdict
constexpr double kShortPauseS = 1.2;  // nobody between visitors
constexpr double kLongPauseS = 6.0;   // after the first visitor: over 5 s of nobody
constexpr int kFromMm = 1600, kToMm = 500, kSpeedMmPerS = 800;
// (1600 - 500) / 800 + 3.5 = 4.875 s; without the cast, integer division would make the walk 1 s
// instead of 1.375 s.
constexpr double kWalkS = double(kFromMm - kToMm) / kSpeedMmPerS + kStandS;

// Inner-canthi maxima near the afebrile mean (35.59 °C) and one well
// above the threshold for the elevated visitor.
constexpr double kNormalCanthusC[] = {35.5, 35.7, 35.4, 35.6, 35.8};
constexpr double kElevatedCanthusC = 36.8;

double canthusOf(int visitor) {
    if (visitor == ScriptedVisitors::kElevatedVisitor) return kElevatedCanthusC;
    constexpr int count = sizeof kNormalCanthusC / sizeof kNormalCanthusC[0];
    // Visitors count from 1 and the list wraps: visitor 3 gets 35.4, visitor 6 gets 35.5 again.
    return kNormalCanthusC[(visitor - 1) % count];
}

int64_t nanoseconds(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

double simulationSpeed(const Options& options) {
    const std::optional<double> speed = world::worldSpeedFromEnvironment();
    char range[32];
    std::snprintf(range, sizeof range, "1 to %.0f", world::kMaxWorldSpeed);
    if (!speed) throw usageError(std::string("THERMAL_WORLD_SPEED must be a number from ") + range);
    // Exactly 1 passes with real hardware too, so setting the variable to 1 is no error there.
    if (*speed != 1.0 && !(options.standInCamera() && options.emulatedModule()))
        throw usageError("THERMAL_WORLD_SPEED is for the simulated camera and module only");
    return *speed;
}

std::string ScriptedVisitors::scenarioText(int visitors) {
    std::string text = "# thermal-screen's scripted visitors\n";
    char line[160];
    std::snprintf(line, sizeof line, "reference temp=%.2f x=%d y=%d\n", kSimulatedReference.setC,
                  kSimulatedReference.x, kSimulatedReference.y);
    text += line;
    double t = kLeadS;
    for (int v = 1; v <= visitors; ++v) {
        std::snprintf(line, sizeof line,
                      "visitor at=%.1f canthus=%.2f from=%d to=%d speed=%d stand=%.1f\n", t,
                      canthusOf(v), kFromMm, kToMm, kSpeedMmPerS, kStandS);
        text += line;
        // Visitor 2 starts at 2.5 + 4.875 + 6.0 = 13.375 s. Only the printed time is rounded; t
        // keeps its precision, so rounding does not add up.
        t += kWalkS + (v == 1 ? kLongPauseS : kShortPauseS);
    }
    return text;
}

std::unique_ptr<WorldScenario> WorldScenario::make(const std::string& file, int visitors) {
    auto world = std::make_unique<WorldScenario>();
    std::string error;
    bool readable = true;
    std::optional<world::Scenario> scenario =
        file.empty() ? world::Scenario::parse(ScriptedVisitors::scenarioText(visitors), error)
                     : world::Scenario::load(file, error, &readable);
    if (!scenario) {
        // An unreadable file is a failed file; a readable one that does not
        // parse is bad input.
        const std::string what = "scenario " + (file.empty() ? "of scripted visitors" : file) +
                                 ": " + error;
        throw readable ? usageError(what) : runtimeError(what);
    }
    world->scenario = std::move(*scenario);
    // A moment of nobody after the last event, before it starts over.
    world->lengthS = world->scenario.endS() + kShortPauseS;
    return world;
}

WorldPlayer::WorldPlayer(const WorldScenario& world, const SceneApi* scene,
                         sim::ModuleEmulator* module, Console& console)
    : m_world(world), m_scene(scene), m_module(module), m_console(console) {
    // The sink exists only with a module, and start() creates a player only when there is a sink.
    if (m_module) m_sink.emplace(*m_module, [] {});
}

WorldPlayer::~WorldPlayer() {
    // The player uses m_sink, so it goes first. The scene then gets a null scenario in place of
    // the pointer into m_world, which this object does not own.
    m_player.reset();
    if (m_scene) m_scene->magsim_play_scenario(nullptr, 0);
}

void WorldPlayer::start(Clock::time_point epoch) {
    m_epoch = epoch;
    if (m_scene) m_scene->magsim_play_scenario(&m_world.scenario, nanoseconds(epoch));
    m_player.reset();
    if (m_sink) m_player.emplace(m_world.scenario, nanoseconds(epoch), *m_sink);
}

void WorldPlayer::keepPlaying(Clock::time_point now, bool repeat) {
    const auto length = world::realTimeOf(std::chrono::duration<double>(m_world.lengthS));
    if (!repeat || now - m_epoch < length) return;
    // The new epoch is the planned end, not now: a 20 s scenario noticed at 20.03 s restarts from
    // 20 s, so late ticks cause no drift.
    start(m_epoch + length);
    m_console.line("simulation", "again", "the scenario starts over");
}

// Starting from the current count keeps earlier corrections from being reported.
CorrectionWatch::CorrectionWatch(const SceneApi& scene)
    : m_scene(scene), m_count(scene.magsim_ffc_count()) {}

CorrectionWatch::Change CorrectionWatch::poll() {
    const int count = m_scene.magsim_ffc_count();
    const bool active = m_scene.magsim_ffc_active() != 0;
    // The count also catches a correction that began and ended between two polls: this poll says
    // Started, the next Finished. Several within one gap are reported as one.
    if (count != m_count) {
        m_count = count;
        m_active = true;
        m_startedAt = Clock::now();
        return Change::Started;
    }
    if (m_active && !active) {
        m_active = false;
        // Real time between the two polls, turned into simulated seconds: 0.5 s at speed 4 gives
        // 2.0.
        m_durationS = std::chrono::duration<double>(Clock::now() - m_startedAt).count() *
                      world::worldSpeed();
        return Change::Finished;
    }
    return Change::None;
}

}  // namespace screen
