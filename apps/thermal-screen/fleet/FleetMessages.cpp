/*
 * Builds the topic, JSON payload and retain flag of each fleet message; sending them is left to
 * the caller. The topics share m_base, and discovery describes the same topics and JSON keys to
 * Home Assistant. A key renamed in counts or screening therefore has to be renamed in discovery
 * too, or its sensor stops finding a value.
 */
#include "fleet/FleetMessages.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "records/RecordFields.h"

namespace screen {

namespace {

using nlohmann::ordered_json;

// The fields of a record that leave the kiosk.
constexpr const char* kScreeningFields[] = {
    "id",         "time",        "kiosk_id", "verdict", "site",      "site_c",
    "estimate_c", "threshold_c", "low_c",    "rule",    "reference", "reference_deviation_c"};

// Home Assistant's object ids take letters, digits, '_' and '-'.
std::string nodeIdOf(const std::string& kioskId) {
    // Other characters become an underscore, byte by byte: hall 2.a gives thermal_hall_2_a. The
    // cast matters because isalnum is undefined for negative char values.
    std::string id = "thermal_";
    for (char c : kioskId) id += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    return id;
}

}  // namespace

FleetMessages::FleetMessages(const std::string& prefix, const std::string& kioskId)
    : m_base(prefix + "/" + kioskId + "/"), m_kioskId(kioskId), m_nodeId(nodeIdOf(kioskId)) {}

FleetMessage FleetMessages::status(bool online) const {
    // Retained, so a subscriber that connects later learns the current state at once.
    return {statusTopic(), online ? kOnline : kOffline, true};
}

FleetMessage FleetMessages::health(const KioskHealth& h) const {
    ordered_json j;
    j["camera"] = h.cameraUp ? "up" : "lost";
    j["module"] = h.moduleUp ? "up" : "lost";
    j["ready"] = h.ready;
    j["reference"] = h.reference;
    // An unknown deviation is sent as null, which keeps the key present and distinct from a
    // deviation of 0.
    j["reference_deviation_c"] =
        h.referenceDeviationC ? ordered_json(*h.referenceDeviationC) : ordered_json();
    return {m_base + "health", j.dump(), true};
}

FleetMessage FleetMessages::counts(const DayCounts& today) const {
    const ordered_json j = {{"day", today.day},
                            {"screened", today.screened},
                            {"elevated", today.elevated},
                            {"retries", today.retries}};
    return {m_base + "counts", j.dump(), true};
}

FleetMessage FleetMessages::screening(const StoredRecord& record) const {
    const ordered_json all = recordFields(record);
    ordered_json j;
    // Copying by list means that a field newly added to recordFields stays in the kiosk until it
    // is named in kScreeningFields. The record is const here, so reading a missing key is
    // undefined: each listed name has to exist in it.
    for (const char* field : kScreeningFields) j[field] = all[field];
    return {m_base + "screening", j.dump(), false};
}

std::vector<FleetMessage> FleetMessages::discovery() const {
    // The same identifier goes into each config, which makes Home Assistant group the sensors
    // under one device.
    const ordered_json device = {{"identifiers", {m_nodeId}},
                                 {"name", "Thermal kiosk " + m_kioskId},
                                 {"model", "thermal-screen"}};
    // For a node thermal_k1, the component sensor and the object screened_today give the topic
    // homeassistant/sensor/thermal_k1/screened_today/config.
    auto config = [&](const std::string& component, const std::string& object,
                      const std::string& name, const std::string& topic, ordered_json extra) {
        ordered_json j = {{"name", name},
                          {"unique_id", m_nodeId + "_" + object},
                          {"state_topic", m_base + topic},
                          {"device", device}};
        // The online sensor shows offline itself; the others go unavailable.
        if (topic != "status") j["availability_topic"] = statusTopic();
        // Merged last, so an extra key would replace a common one of the same name.
        j.update(extra);
        return FleetMessage{
            "homeassistant/" + component + "/" + m_nodeId + "/" + object + "/config", j.dump(),
            true};
    };
    // The key names both the sensor and the field it reads: screened gives screened_today and the
    // template value_json.screened. With total_increasing, Home Assistant takes a drop to a lower
    // count as a new cycle, which suits counts that start again each day.
    const auto count = [&](const std::string& key, const std::string& name) {
        return config("sensor", key + "_today", name, "counts",
                      {{"value_template", "{{ value_json." + key + " }}"},
                       {"state_class", "total_increasing"}});
    };
    ordered_json online = {
        {"payload_on", kOnline}, {"payload_off", kOffline}, {"device_class", "connectivity"}};
    // The verdict comes from the screening topic, which is not retained, so after a fresh
    // subscription this sensor has no value until the next record.
    return {config("binary_sensor", "online", "Online", "status", online),
            count("screened", "Screened today"), count("elevated", "Elevated today"),
            count("retries", "Retries today"),
            config("sensor", "last_verdict", "Last verdict", "screening",
                   {{"value_template", "{{ value_json.verdict }}"}})};
}

}  // namespace screen
