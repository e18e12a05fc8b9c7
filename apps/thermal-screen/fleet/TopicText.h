// TopicText: what may stand in an MQTT topic the kiosk publishes under. The
// broker and every consumer take topics as UTF-8; a wildcard ('+', '#') or a
// control character in a published topic breaks it, and a topic is at most
// 65535 bytes. A prefix or a kiosk id that breaks these is refused at start,
// before anything is published.
#ifndef THERMAL_SCREEN_FLEET_TOPICTEXT_H
#define THERMAL_SCREEN_FLEET_TOPICTEXT_H

#include <string>

namespace screen {

// Bound on the prefix: room for the kiosk id and the topic names below it.
constexpr size_t kTopicPrefixMax = 1024;

// Why text cannot stand in a published topic ("not UTF-8", "a wildcard",
// "a control character", "longer than N bytes"); empty when it can.
std::string topicTextProblem(const std::string& text, size_t maxBytes);

}  // namespace screen

#endif
