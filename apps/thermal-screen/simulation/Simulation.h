// Simulation: the world scenario played on the stand-in camera's scene and
// the module emulator's proximity sensor, both on the clock of the start of
// screening, and the watch on the stand-in's flat-field corrections (frames
// carry no such flag to the host).
#ifndef THERMAL_SCREEN_SIMULATION_H
#define THERMAL_SCREEN_SIMULATION_H

#include <EmulatorSink.h>
#include <ModuleEmulator.h>
#include <Scenario.h>
#include <ScenarioPlayer.h>

#include <memory>
#include <optional>
#include <string>

#include "app/Console.h"
#include "device/SdkLibrary.h"

namespace screen {

struct Options;

// The speed of the simulated world (WorldSpeed.h): THERMAL_WORLD_SPEED's when
// the camera and the module are both simulated, else 1. Throws AppError
// (usage) for a value that is not a speed, and for any speed but 1 beside a
// real camera or module: the real world keeps real time. Main thread, at
// start.
double simulationSpeed(const Options& options);

// The scripted visitors as a world scenario: each walks up to half a metre,
// stands for a reading and is gone; nobody is there between them, the first
// pause over 5 s (long enough for the SDK's flat-field correction rule).
// The reference source of kSimulatedReference is in view throughout;
// visitor kElevatedVisitor has an elevated skin temperature.
class ScriptedVisitors {
public:
    static constexpr int kElevatedVisitor = 2;
    static std::string scenarioText(int visitors);
};

// A world scenario, read and checked before anything starts; the stand-in
// camera is handed this very scenario, so the file is read once.
struct WorldScenario {
    world::Scenario scenario;
    double lengthS = 0.0;
    // --scenario FILE (read once, a regular file only, never blocking), or
    // the scripted visitors. Throws AppError: usage (exit 2) when the file
    // does not parse, with the parser's line; runtime (exit 1) when it
    // cannot be read.
    static std::unique_ptr<WorldScenario> make(const std::string& file, int visitors);
};

// Plays a scenario from an epoch on whatever part is simulated; played again
// from its end when it is to repeat. Either part may be absent (a real
// camera, or a real module).
class WorldPlayer {
public:
    WorldPlayer(const WorldScenario& world, const SceneApi* scene, sim::ModuleEmulator* module,
                Console& console);
    // Plays from epoch on, the stand-in camera handed the parsed scenario.
    void start(Clock::time_point epoch);
    // Main thread, every tick: with repeat, the scenario starts over once
    // it has ended.
    void keepPlaying(Clock::time_point now, bool repeat);
    ~WorldPlayer();
    WorldPlayer(const WorldPlayer&) = delete;
    WorldPlayer& operator=(const WorldPlayer&) = delete;

private:
    const WorldScenario& m_world;
    const SceneApi* m_scene;
    sim::ModuleEmulator* m_module;
    Console& m_console;
    std::optional<sim::EmulatorSink> m_sink;
    std::optional<world::ScenarioPlayer> m_player;
    Clock::time_point m_epoch;
};

// Watches the stand-in camera for the start and end of its corrections.
class CorrectionWatch {
public:
    explicit CorrectionWatch(const SceneApi& scene);
    enum class Change { None, Started, Finished };
    Change poll();
    double lastDurationS() const { return m_durationS; }

private:
    const SceneApi& m_scene;
    int m_count;
    bool m_active = false;
    Clock::time_point m_startedAt;
    double m_durationS = 0.0;
};

}  // namespace screen

#endif
