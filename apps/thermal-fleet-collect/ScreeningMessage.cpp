/*
 * Turns one MQTT message into a ScreeningMessage, or throws std::invalid_argument with the reason.
 * The kiosk named in the payload must equal the one in the topic, so a message is accepted only
 * when both agree on its sender.
 */
#include "ScreeningMessage.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace collect {

namespace {

using nlohmann::json;

// KIOSK of PREFIX/KIOSK/screening.
std::string kioskOfTopic(const std::string& topic) {
    // For "fleet/lobby/screening" the slashes are at 11 and 5, so the result is the 5 characters
    // from index 6, "lobby".
    const size_t last = topic.rfind('/');
    const size_t before = last == std::string::npos ? last : topic.rfind('/', last - 1);
    if (before == std::string::npos) throw std::invalid_argument("not a kiosk's topic");
    return topic.substr(before + 1, last - before - 1);
}

// The result refers into message, so it is valid only while message lives.
const json& field(const json& message, const char* name, bool (json::*is)() const noexcept) {
    const auto found = message.find(name);
    if (found == message.end()) throw std::invalid_argument(std::string("no \"") + name + "\"");
    if (!((*found).*is)()) throw std::invalid_argument(std::string("\"") + name + "\" of a wrong type");
    return *found;
}

}  // namespace

ScreeningMessage parseScreeningMessage(const std::string& topic, const std::string& payload) {
    // With exceptions off, a syntax error yields a discarded value, which is no object either, so
    // the next check catches both cases.
    const json message = json::parse(payload, nullptr, false);
    if (!message.is_object()) throw std::invalid_argument("not a JSON object");
    ScreeningMessage m;
    m.kioskId = field(message, "kiosk_id", &json::is_string).get<std::string>();
    if (m.kioskId != kioskOfTopic(topic))
        throw std::invalid_argument("kiosk_id \"" + m.kioskId + "\" on another kiosk's topic");
    m.id = field(message, "id", &json::is_number_integer).get<int64_t>();
    if (m.id < 1) throw std::invalid_argument("\"id\" below 1");
    m.time = field(message, "time", &json::is_string).get<std::string>();
    m.verdict = field(message, "verdict", &json::is_string).get<std::string>();
    // The estimate is optional: when it is absent, null or not a number, estimateC stays empty and
    // the message is still accepted.
    if (const auto estimate = message.find("estimate_c");
        estimate != message.end() && estimate->is_number())
        m.estimateC = estimate->get<double>();
    m.json = payload;
    return m;
}

}  // namespace collect
