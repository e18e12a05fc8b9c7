/*
 * Turns each operator request into an SDK call or a change of display unit, and reports the result
 * as one console line. The SDK's answer only changes the wording of that line: a refused
 * correction or a failed turn is not retried or thrown.
 */
#include "web/OperatorDesk.h"

#include <cstdio>

#include "app/Units.h"

namespace screen {

OperatorDesk::OperatorDesk(const SdkApi& sdk, const Options& options, Console& console)
    : m_sdk(sdk),
      m_console(console),
      m_unitMode(options.unitMode),
      m_alertC(unitToCelsius(options.boundaries().alert, options.unitMode)) {}

void OperatorDesk::run(Control control) {
    switch (control) {
        case Control::Correction:
            m_console.line("operator", "correction",
                           m_sdk.Trigger() ? "flat-field correction requested"
                                           : "flat-field correction refused");
            break;
        case Control::RotateUp:
        case Control::RotateDown: {
            // The sign carries the direction: 10 for up, -10 for down.
            const int step = control == Control::RotateUp ? kRotateStep : -kRotateStep;
            const bool done = m_sdk.Rotate(step);
            m_console.line("operator", "rotate",
                           "turning " + std::to_string(step) + " units" + (done ? "" : ": failed"));
            break;
        }
        case Control::SwitchUnit:
            switchUnit();
            break;
    }
}

void OperatorDesk::switchUnit() {
    m_unitMode = m_unitMode == kCelsius ? kFahrenheit : kCelsius;
    char text[96];
    // m_alertC stays in °C and is converted afresh for each line, so repeated switching adds no
    // rounding error.
    std::snprintf(text, sizeof text, "%s and %s, elevated from an estimate of %.1f",
                  temperatureUnit(m_unitMode), distanceUnit(m_unitMode),
                  celsiusToUnit(m_alertC, m_unitMode));
    m_console.line("operator", "unit", text);
}

}  // namespace screen
