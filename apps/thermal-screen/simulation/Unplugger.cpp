/*
 * Runs one simulated unplug and replug, driven by the screening time passed to play(). The phase
 * only moves forward, from Waiting through Unplugged to Done, so this happens once.
 */
#include "simulation/Unplugger.h"

#include <cstdio>

#include "app/AppError.h"

namespace screen {

Unplugger::Unplugger(double atS, double forS, const SceneApi* scene, sim::ModuleEmulator* module,
                     Console& console)
    : m_atS(atS), m_forS(forS), m_scene(scene), m_module(module), m_console(console) {}

// Each call takes at most one step: a t already past both times unplugs now and plugs back on the
// next call.
void Unplugger::play(double t) {
    if (m_phase == Phase::Waiting && t >= m_atS) {
        unplug();
        m_phase = Phase::Unplugged;
    } else if (m_phase == Phase::Unplugged && t >= m_atS + m_forS) {
        plugBack();
        m_phase = Phase::Done;
    }
}

void Unplugger::unplug() {
    char text[64];
    std::snprintf(text, sizeof text, "for %.1f s", m_forS);
    m_console.line("simulation", "unplug",
                   std::string(m_module ? "module" : "") + (m_module && m_scene ? " and " : "") +
                       (m_scene ? "camera" : "") + " unplugged " + text);
    if (m_module) m_module->unplug();
    if (m_scene) m_scene->magsim_set_unplugged(1);
}

void Unplugger::plugBack() {
    if (m_scene) m_scene->magsim_set_unplugged(0);
    // A throw here leaves the phase at Unplugged, with the camera already plugged back.
    if (m_module && !m_module->plugBack())
        throw runtimeError("the module emulator could not be plugged back");
    m_console.line("simulation", "plug", "plugged back");
}

}  // namespace screen
