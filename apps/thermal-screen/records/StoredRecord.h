// StoredRecord: one screening outcome as the kiosk keeps it in its records
// and sends it to the fleet, with the facts of the kiosk it was taken on.
#ifndef THERMAL_SCREEN_RECORDS_STOREDRECORD_H
#define THERMAL_SCREEN_RECORDS_STOREDRECORD_H

#include <cstdint>
#include <string>

#include "kiosk/ScreeningListener.h"

namespace screen {

// What holds for every record of a run: the kiosk and its devices.
struct KioskFacts {
    std::string kioskId;
    std::string sdkVersion;
    std::string moduleFirmware;
    std::string cameraSerial;
};

struct StoredRecord {
    int64_t id = 0;    // unique in the kiosk's records, growing, never reused
    int64_t atMs = 0;  // wall-clock time, milliseconds since 1970 (UTC)
    KioskFacts kiosk;
    ScreeningOutcome outcome;
};

// A device event as kept: the event and when it happened on the wall clock.
struct StoredEvent {
    int64_t atMs = 0;
    std::string kioskId;
    DeviceEvent event;
};

}  // namespace screen

#endif
