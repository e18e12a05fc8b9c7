// FleetMessages: what a kiosk publishes to the fleet's broker, under
// PREFIX/<kiosk-id>/:
//   status     "online" / "offline", retained ("offline" is the Last Will)
//   health     retained JSON of the devices, readiness and reference
//   info       retained JSON of this run: its random instance id, the
//              program's and the SDK's versions, firmware, camera serial,
//              and a fingerprint of its options
//   health     retained JSON of the devices, readiness and reference
//   counts     retained JSON of today's counts (the kiosk's local day)
//   last_verdict  retained JSON of the latest record's verdict and time
//   screening  one JSON per record: no image, nothing identifying a person
// and the Home Assistant discovery configs, retained, under
// homeassistant/<component>/thermal_<prefix>_<kiosk>/<object>/config.
// The prefix is part of every identity (client id, Home Assistant node), so
// kiosks of one id under two prefixes never meet.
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

// 16 random hexadecimal digits, new for every run.
std::string newInstanceId();

class FleetMessages {
public:
    static constexpr const char* kOnline = "online";
    static constexpr const char* kOffline = "offline";

    // instanceId: this run's, random (see newInstanceId); configFingerprint:
    // the options' (Options::fingerprint), for the info message.
    FleetMessages(const std::string& prefix, const std::string& kioskId,
                  const std::string& instanceId, const std::string& configFingerprint = {});

    // "thermal-screen/PREFIX/KIOSK": the broker takes one connection per id.
    std::string clientId() const;
    const std::string& instanceId() const { return m_instanceId; }
    std::string statusTopic() const { return m_base + "status"; }
    std::string infoTopic() const { return m_base + "info"; }
    FleetMessage status(bool online) const;
    FleetMessage info(const KioskFacts& facts) const;
    // The instance id of an info payload; empty when it holds none.
    static std::string instanceOf(const std::string& infoPayload);
    FleetMessage lastVerdict(const StoredRecord& record) const;
    FleetMessage health(const KioskHealth& health) const;
    FleetMessage counts(const DayCounts& today) const;
    FleetMessage screening(const StoredRecord& record) const;  // not retained
    std::vector<FleetMessage> discovery() const;
    // Every retained topic of the kiosk, the discovery configs included,
    // with an empty payload: publishing them removes the kiosk.
    std::vector<FleetMessage> forgetting() const;

private:
    std::string m_prefix;
    std::string m_base;  // PREFIX/<kiosk-id>/
    std::string m_kioskId;
    std::string m_instanceId;
    std::string m_configFingerprint;
    std::string m_nodeId;  // the prefix and kiosk id as Home Assistant takes them
};

}  // namespace screen

#endif
