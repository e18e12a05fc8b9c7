// FleetMessages: what a kiosk publishes to the fleet's broker, under
// PREFIX/<kiosk-id>/:
//   status     "online" / "offline", retained ("offline" is the Last Will)
//   health     retained JSON of the devices, readiness and reference
//   counts     retained JSON of today's counts (UTC day)
//   screening  one JSON per record: no image, nothing identifying a person
// and the Home Assistant discovery configs, retained, under
// homeassistant/<component>/thermal_<kiosk>/<object>/config.
#ifndef THERMAL_SCREEN_FLEET_FLEETMESSAGES_H
#define THERMAL_SCREEN_FLEET_FLEETMESSAGES_H

#include <string>
#include <vector>

#include "records/RecordStore.h"

namespace screen {

struct FleetMessage {
    std::string topic;
    std::string payload;
    bool retained = true;
};

class FleetMessages {
public:
    static constexpr const char* kOnline = "online";
    static constexpr const char* kOffline = "offline";

    FleetMessages(const std::string& prefix, const std::string& kioskId);

    std::string statusTopic() const { return m_base + "status"; }
    FleetMessage status(bool online) const;
    FleetMessage health(const KioskHealth& health) const;
    FleetMessage counts(const DayCounts& today) const;
    FleetMessage screening(const StoredRecord& record) const;  // not retained
    std::vector<FleetMessage> discovery() const;

private:
    std::string m_base;  // PREFIX/<kiosk-id>/
    std::string m_kioskId;
    std::string m_nodeId;  // the kiosk id as Home Assistant takes it
};

}  // namespace screen

#endif
