// ScreenView: what the kiosk screen shows, as the JSON texts the server
// hands out and the marks drawn on the live image, worked out on the main
// thread.
//
//  - The public JSON (GET /api/status, the page's event stream): the state
//    of the person in front (PersonView) and the devices' state, and nothing
//    else: no earlier outcome, no log line, nothing of another person.
//  - The operator JSON (behind the operator token): everything else: the
//    recent outcomes with their snapshots, the kiosk's health, the
//    corrections, the firmware.
#ifndef THERMAL_SCREEN_WEB_SCREENVIEW_H
#define THERMAL_SCREEN_WEB_SCREENVIEW_H

#include <string>

#include "Outcome.h"
#include "kiosk/Kiosk.h"
#include "web/LiveFeed.h"

namespace screen {

// The accessory's facts that the kiosk itself does not keep.
struct DeviceFacts {
    int camera = -1;  // GetDeviceState: 1 up, 0 down, -1 unknown
    int module = -1;
    std::string firmware;  // module firmware version, empty: unknown
};

// {"devices":{"camera":..,"module":..},"unit":..,"distanceUnit":..,
//  "person":{"state":..,"text":..,"distance":..,"verdict":..,"estimate":..}}
// "text" is the line shown to the person; distances are in the unit mode's
// unit, to 10 mm (the text changes only when the figure shown does).
std::string publicJson(const PersonView& person, const DeviceFacts& facts, int unitMode);

// The public JSON's content and more: "firmware", "health", "people",
// "correction", "lastOutcome", "outcomes" (the newest first).
std::string operatorJson(const Kiosk& kiosk, const DeviceFacts& facts);

// The face box and the sites of the person in front.
MeasuringMarks measuringMarks(const PersonView& person);

}  // namespace screen

#endif
