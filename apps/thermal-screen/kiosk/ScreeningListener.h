// ScreeningListener: what the kiosk tells the rest of the application (the
// records, the fleet, /metrics) besides the screening's outcomes: the
// kiosk's health and the devices' events, and the listener that keeps or
// forwards them.
#ifndef THERMAL_SCREEN_KIOSK_SCREENINGLISTENER_H
#define THERMAL_SCREEN_KIOSK_SCREENINGLISTENER_H

#include <optional>
#include <string>

#include "Outcome.h"

namespace screen {

// The kiosk's health, for the operator view, the fleet and /metrics: the
// devices and the screening's own health.
struct KioskHealth {
    bool cameraUp = false;
    bool moduleUp = false;
    bool ready = false;     // screening possible now
    std::string reference;  // "ok", "none", "not seen", "unstable"
    std::optional<double> referenceDeviationC;

    bool operator==(const KioskHealth& other) const {
        return cameraUp == other.cameraUp && moduleUp == other.moduleUp && ready == other.ready &&
               reference == other.reference && referenceDeviationC == other.referenceDeviationC;
    }
    bool operator!=(const KioskHealth& other) const { return !(*this == other); }
};

// A device event worth keeping: "camera" / "module" with "lost", "back",
// "correction" (flat-field) or "update" (firmware), and its details.
struct DeviceEvent {
    double atS = 0.0;
    std::string device;
    std::string event;
    std::string details;
};

// Keeps or forwards what the screening produces. Called on the main thread;
// must not block for long (a write to a local database, a queue).
class ScreeningListener {
public:
    virtual ~ScreeningListener() = default;
    virtual void onOutcome(const ScreeningOutcome& outcome) = 0;
    virtual void onDeviceEvent(const DeviceEvent& event) = 0;
    // Called whenever the health changed, and once at start.
    virtual void onHealth(const KioskHealth& health) = 0;
};

}  // namespace screen

#endif
