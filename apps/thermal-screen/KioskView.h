// KioskView: what the kiosk screen shows, as the JSON texts the server
// hands out and the marks drawn on the live image, worked out on the main
// thread every tick.
//
//  - The public JSON (GET /api/status, the page's event stream): the state
//    of the person in front and the devices' state, and nothing else: no
//    earlier reading, no log line, nothing of another person.
//  - The operator JSON (behind the operator token): everything else: the
//    recent readings with their snapshots, the corrections, the firmware.
#ifndef THERMAL_SCREEN_KIOSKVIEW_H
#define THERMAL_SCREEN_KIOSKVIEW_H

#include <cstdint>
#include <string>

#include "Kiosk.h"
#include "LiveFeed.h"
#include "screening/Outcome.h"

namespace screen {

// The accessory's facts that the kiosk itself does not keep.
struct DeviceFacts {
    int camera = -1;  // GetDeviceState: 1 up, 0 down, -1 unknown
    int module = -1;
    std::string firmware;  // module firmware version, empty: unknown
};

// The line shown to the person in front, "Headline: what to do".
std::string personText(const PersonView& person);

// {"devices":{"camera":..,"module":..},"unit":..,"distanceUnit":..,
//  "person":{"state":..,"text":..,"distance":..,"verdict":..,"estimate":..}}
// Distances in the unit mode's unit, to 10 mm (the text changes only when
// the figure shown does).
std::string publicJson(const PersonView& person, const DeviceFacts& facts, int unitMode);

// The public JSON's content and more: "firmware", "visitor",
// "correction", "lastReading", "readings" (the newest first).
std::string operatorJson(const PersonView& person, const Kiosk& kiosk, const DeviceFacts& facts);

// The face box and the sites of the person in front.
MeasuringMarks measuringMarks(const PersonView& person);

}  // namespace screen

#endif
