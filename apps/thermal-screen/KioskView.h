// KioskView: what the kiosk screen shows, worked out from the kiosk on the
// main thread every tick: the state of the person in front (and their
// verdict while they stand there, nothing of anyone before), the face box
// to draw on the live image, and the status JSON of GET /api/status.
#ifndef THERMAL_SCREEN_KIOSKVIEW_H
#define THERMAL_SCREEN_KIOSKVIEW_H

#include <optional>
#include <string>

#include "Kiosk.h"

namespace screen {

// The accessory's facts that the kiosk itself does not keep.
struct DeviceFacts {
    int camera = -1;  // GetDeviceState: 1 up, 0 down, -1 unknown
    int module = -1;
    std::string firmware;   // module firmware version, empty: unknown
    uint64_t pictures = 0;  // live pictures encoded so far
};

class KioskView {
public:
    // The face box to draw on the live image (grid pixels), if any.
    static std::optional<GridBox> overlay(const Kiosk& kiosk) { return kiosk.personView().face; }
    // The JSON of GET /api/status.
    static std::string statusJson(const Kiosk& kiosk, const DeviceFacts& facts, double timeS);
};

}  // namespace screen

#endif
