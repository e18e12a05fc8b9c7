// Unplugger: the simulated unplug (--unplug-at, --unplug-for). At the given
// second of the screening it unplugs the module emulator (its pseudo-terminal
// closes: the SDK sees a hang-up) and the stand-in camera (frames stop), and
// plugs both back after the given time, the module behind the same path.
#ifndef THERMAL_SCREEN_UNPLUGGER_H
#define THERMAL_SCREEN_UNPLUGGER_H

#include <ModuleEmulator.h>

#include "app/Console.h"
#include "device/SdkLibrary.h"

namespace screen {

class Unplugger {
public:
    // scene or module may be null: that part is real and stays plugged in.
    Unplugger(double atS, double forS, const SceneApi* scene, sim::ModuleEmulator* module,
              Console& console);
    // t: seconds from the start of the screening.
    void play(double t);

private:
    void unplug();
    void plugBack();

    enum class Phase { Waiting, Unplugged, Done };
    const double m_atS;
    const double m_forS;
    const SceneApi* m_scene;
    sim::ModuleEmulator* m_module;
    Console& m_console;
    Phase m_phase = Phase::Waiting;
};

}  // namespace screen

#endif
