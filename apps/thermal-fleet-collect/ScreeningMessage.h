// ScreeningMessage: a kiosk's `screening` message as the collector stores
// it: the kiosk and record id that make it unique, the fields kept in
// columns of their own, and the whole message.
#ifndef THERMAL_FLEET_COLLECT_SCREENINGMESSAGE_H
#define THERMAL_FLEET_COLLECT_SCREENINGMESSAGE_H

#include <cstdint>
#include <optional>
#include <string>

namespace collect {

struct ScreeningMessage {
    std::string kioskId;
    int64_t id = 0;
    std::string time;  // "2026-12-25T10:15:03.120Z"
    std::string verdict;
    std::optional<double> estimateC;
    std::string json;  // the message as it came
};

// Reads the message of topic PREFIX/KIOSK/screening (any thread; no I/O,
// no shared state). Throws
// std::invalid_argument saying why it is none: not JSON, a field missing or
// of another type, a kiosk id other than the topic's.
ScreeningMessage parseScreeningMessage(const std::string& topic, const std::string& payload);

}  // namespace collect

#endif
