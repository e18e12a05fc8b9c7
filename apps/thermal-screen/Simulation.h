// Simulation: the scripted scenario played on the stand-in camera's scene
// and the module emulator's proximity sensor, and the watch on the
// stand-in's flat-field corrections (frames carry no such flag to the host).
#ifndef THERMAL_SCREEN_SIMULATION_H
#define THERMAL_SCREEN_SIMULATION_H

#include <ModuleEmulator.h>

#include <vector>

#include "Console.h"
#include "SdkLibrary.h"

namespace screen {

// Visitors one after another: each walks up from 2 m to half a metre,
// stands for a reading and walks away; nobody is there between them.
// The first pause lasts over 5 s, long enough for the SDK's flat-field
// correction rule; visitor kFeverVisitor has a fever.
class Scenario {
public:
    static constexpr int kFeverVisitor = 2;

    // What the sensor and the camera see at one moment.
    struct Moment {
        int visitor = 0;  // 0: nobody
        int distanceMm = 0;
        int skinMilli = 0;  // forehead skin temperature, m°C
        bool operator==(const Moment& other) const {
            return visitor == other.visitor && distanceMm == other.distanceMm &&
                   skinMilli == other.skinMilli;
        }
    };

    explicit Scenario(int visitors);

    double lengthS() const { return m_lengthS; }
    Moment at(double t) const;  // t: seconds from the start of the scenario

private:
    struct Walk {
        int visitor;
        int skinMilli;
        double startS;  // the walk up begins
    };
    std::vector<Walk> m_walks;
    double m_lengthS = 0.0;
};

// Plays a scenario: sets the scene and the sensor whenever the moment
// changes. Either part may be absent (a real camera, or a real module).
class ScenarioPlayer {
public:
    ScenarioPlayer(const Scenario& scenario, const SceneApi* scene, sim::ModuleEmulator* module);
    void play(double t);

private:
    const Scenario& m_scenario;
    const SceneApi* m_scene;
    sim::ModuleEmulator* m_module;
    Scenario::Moment m_last;
    bool m_started = false;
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
