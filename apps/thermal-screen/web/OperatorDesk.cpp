#include "web/OperatorDesk.h"

#include <cstdio>

#include "app/Units.h"

namespace screen {

OperatorDesk::OperatorDesk(const SdkApi& sdk, const Options& options, Console& console)
    : m_sdk(sdk),
      m_console(console),
      m_unitMode(options.unitMode),
      m_low(options.boundaries().low),
      m_high(options.boundaries().high),
      m_alert(options.boundaries().alert),
      m_offset(options.offset) {}

void OperatorDesk::run(Control control) {
    switch (control) {
        case Control::Correction:
            m_console.line("operator", "correction",
                           m_sdk.Trigger() ? "flat-field correction requested"
                                           : "flat-field correction refused");
            break;
        case Control::RotateUp:
        case Control::RotateDown: {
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
    const bool toF = m_unitMode == kCelsius;
    const auto convert = [toF](double value) {
        return toF ? celsiusToUnit(value, kFahrenheit) : unitToCelsius(value, kFahrenheit);
    };
    m_low = convert(m_low);
    m_high = convert(m_high);
    m_alert = convert(m_alert);
    m_offset = toF ? m_offset * 1.8 : m_offset / 1.8;
    m_unitMode = toF ? kFahrenheit : kCelsius;
    m_sdk.SetUnitMode(m_unitMode);
    m_sdk.SetTempBoundary(m_low, m_high, m_alert);
    m_sdk.SetTempOffset(m_offset);
    char text[96];
    std::snprintf(text, sizeof text, "%s and %s, elevated from an estimate of %.1f",
                  temperatureUnit(m_unitMode), distanceUnit(m_unitMode), m_alert);
    m_console.line("operator", "unit", text);
}

}  // namespace screen
