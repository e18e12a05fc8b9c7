/*
 * Builds the topic and payload of what a kiosk publishes, without touching the network. The
 * constructor fixes the base topic and the node id, and each message method combines them with its
 * arguments. The templates in discovery() read the JSON keys that health(), counts() and
 * lastVerdict() write, so a key must be renamed on both sides. forgetting() derives most of its
 * list from discovery().
 */
#include "fleet/FleetMessages.h"

#include <ThermalSDKVersion.h>

#include <cctype>
#include <cstdio>
#include <random>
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
std::string nodeIdOf(const std::string& prefix, const std::string& kioskId) {
    // Prefix "site/a" and kiosk "k.1" give "thermal_site_a_k_1". The cast below is needed because
    // isalnum() is undefined for negative char values.
    std::string id = "thermal_";
    for (char c : prefix + "_" + kioskId)
        id += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    return id;
}

std::string versionText() {
    // Two decimal digits each for the middle and last part: 10203 gives "1.2.3".
    return std::to_string(THERMAL_SDK_VERSION / 10000) + "." +
           std::to_string(THERMAL_SDK_VERSION / 100 % 100) + "." +
           std::to_string(THERMAL_SDK_VERSION % 100);
}

}  // namespace

std::string newInstanceId() {
    std::random_device random;
    std::uniform_int_distribution<uint64_t> any;
    // Sixteen digits and the terminator; the format pads with zeros, so the length is fixed.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(any(random)));
    return text;
}

FleetMessages::FleetMessages(const std::string& prefix, const std::string& kioskId,
                             const std::string& instanceId, const std::string& configFingerprint)
    : m_prefix(prefix),
      m_base(prefix + "/" + kioskId + "/"),
      m_kioskId(kioskId),
      m_instanceId(instanceId),
      m_configFingerprint(configFingerprint),
      m_nodeId(nodeIdOf(prefix, kioskId)) {}

std::string FleetMessages::clientId() const { return "thermal-screen/" + m_prefix + "/" + m_kioskId; }

FleetMessage FleetMessages::info(const KioskFacts& facts) const {
    const ordered_json j = {{"instance", m_instanceId},   {"kiosk_id", m_kioskId},
                            {"version", versionText()},   {"sdk", facts.sdkVersion},
                            {"firmware", facts.moduleFirmware}, {"camera_serial", facts.cameraSerial},
                            {"config", m_configFingerprint}};
    // Text read from the devices may not be valid UTF-8, on which dump() would throw by default;
    // replace substitutes the bad bytes instead. The -1 keeps the JSON on one line.
    return {infoTopic(), j.dump(-1, ' ', false, ordered_json::error_handler_t::replace), true};
}

std::string FleetMessages::instanceOf(const std::string& infoPayload) {
    // The false turns parse exceptions off: malformed text yields a discarded value, which fails
    // is_object(). The checks below must keep their order, since looking up a missing key in a
    // const object is undefined.
    const ordered_json j = ordered_json::parse(infoPayload, nullptr, false);
    if (!j.is_object() || !j.contains("instance") || !j["instance"].is_string()) return {};
    return j["instance"].get<std::string>();
}

FleetMessage FleetMessages::lastVerdict(const StoredRecord& record) const {
    const ordered_json all = recordFields(record);
    const ordered_json j = {{"verdict", all["verdict"]}, {"time", all["time"]}};
    return {m_base + "last_verdict", j.dump(), true};
}

FleetMessage FleetMessages::status(bool online) const {
    // Bare text rather than JSON; discovery() gives Home Assistant the same two constants to
    // compare with.
    return {statusTopic(), online ? kOnline : kOffline, true};
}

FleetMessage FleetMessages::health(const KioskHealth& h) const {
    ordered_json j;
    j["camera"] = h.cameraUp ? "up" : "lost";
    j["module"] = h.moduleUp ? "up" : "lost";
    j["ready"] = h.ready;
    j["reference"] = h.reference;
    // A missing deviation is sent as null, so the key is present either way.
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
    // Picking listed fields, rather than removing unwanted ones, keeps a field newly added to the
    // records on the kiosk until it is listed. Each listed name must be a key that recordFields()
    // writes, because all is const and cannot create it.
    for (const char* field : kScreeningFields) j[field] = all[field];
    return {m_base + "screening", j.dump(), false};
}

std::vector<FleetMessage> FleetMessages::discovery() const {
    // The same block goes into each config; its identifier is what lets Home Assistant group the
    // entities under one device.
    const ordered_json device = {{"identifiers", {m_nodeId}},
                                 {"name", "Thermal kiosk " + m_kioskId},
                                 {"model", "thermal-screen"},
                                 {"manufacturer", "Thermal SDK"},
                                 {"sw_version", versionText()}};
    // With node id "thermal_site_k1", component "binary_sensor" and object "online", the topic is
    // homeassistant/binary_sensor/thermal_site_k1/online/config and the unique id
    // thermal_site_k1_online.
    auto config = [&](const std::string& component, const std::string& object,
                      const std::string& name, const std::string& topic, ordered_json extra) {
        ordered_json j = {{"name", name},
                          {"unique_id", m_nodeId + "_" + object},
                          {"state_topic", m_base + topic},
                          {"device", device}};
        // The online sensor shows offline itself; the others go unavailable.
        if (topic != "status") j["availability_topic"] = statusTopic();
        // Keys in extra replace equal ones set above.
        j.update(extra);
        return FleetMessage{
            "homeassistant/" + component + "/" + m_nodeId + "/" + object + "/config", j.dump(),
            true};
    };
    const auto count = [&](const std::string& key, const std::string& name) {
        // The key serves twice: "screened" names the entity screened_today and reads
        // value_json.screened. The class total_increasing makes Home Assistant take a drop as a
        // new cycle, which suits counts that restart each day.
        return config("sensor", key + "_today", name, "counts",
                      {{"value_template", "{{ value_json." + key + " }}"},
                       {"state_class", "total_increasing"}});
    };
    // Health problems from the retained health message: on while the problem lasts.
    const auto problem = [&](const std::string& object, const std::string& name,
                             const std::string& whenOn) {
        // whenOn is a template condition, put in as it stands: "not value_json.ready" gives {{
        // 'ON' if not value_json.ready else 'OFF' }}. ON and OFF are a binary sensor's default
        // payloads, so none are named here.
        return config("binary_sensor", object, name, "health",
                      {{"device_class", "problem"},
                       {"value_template", "{{ 'ON' if " + whenOn + " else 'OFF' }}"}});
    };
    ordered_json online = {
        {"payload_on", kOnline}, {"payload_off", kOffline}, {"device_class", "connectivity"}};
    // An entity added here is also removed by forgetting(). Renaming an object changes its
    // retained topic, and forgetting() then no longer covers the old one.
    return {config("binary_sensor", "online", "Online", "status", online),
            problem("camera_lost", "Camera lost", "value_json.camera != 'up'"),
            problem("module_lost", "Module lost", "value_json.module != 'up'"),
            problem("reference_problem", "Reference source", "value_json.reference != 'ok'"),
            problem("not_ready", "Not ready", "not value_json.ready"),
            count("screened", "Screened today"), count("elevated", "Elevated today"),
            count("retries", "Retries today"),
            config("sensor", "last_verdict", "Last verdict", "last_verdict",
                   {{"value_template", "{{ value_json.verdict }}"}})};
}

std::vector<FleetMessage> FleetMessages::forgetting() const {
    std::vector<FleetMessage> empty;
    for (FleetMessage message : discovery()) {
        // Topic and retain flag stay as discovery() set them, so each removal hits exactly the
        // config that was published.
        message.payload.clear();
        empty.push_back(std::move(message));
    }
    // Kept by hand, unlike the configs above: a new retained topic has to be added here too. The
    // screening topic is absent because it is not retained.
    for (const char* topic : {"status", "info", "health", "counts", "last_verdict"})
        empty.push_back({m_base + topic, "", true});
    return empty;
}

}  // namespace screen
