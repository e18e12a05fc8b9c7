#include "Scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace world {

namespace {

using Fields = std::map<std::string, double>;

// Parses the key=value words after the item's leading words; false on a word
// that is no key=value with a number or on a key not in allowed.
bool parseFields(std::istringstream& in, const std::vector<std::string>& allowed, Fields& fields,
                 std::string& error) {
    for (std::string word; in >> word;) {
        const size_t eq = word.find('=');
        const std::string key = word.substr(0, eq);
        if (eq == std::string::npos ||
            std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            error = "unexpected '" + word + "'";
            return false;
        }
        const std::string value = word.substr(eq + 1);
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !std::isfinite(number) || number < 0) {
            error = "bad value in '" + word + "'";
            return false;
        }
        fields[key] = number;
    }
    if (!fields.count("at")) {
        error = "missing at=";
        return false;
    }
    return true;
}

double field(const Fields& fields, const char* key, double fallback) {
    const auto it = fields.find(key);
    return it == fields.end() ? fallback : it->second;
}

// Distance of a visitor at t, or a negative value when not there.
double visitorDistance(const Scenario::Visitor& v, double t) {
    const double since = t - v.arrivalS;
    if (since < 0) return -1;
    const double walk = v.speedMmPerS > 0 ? std::max(0.0, v.fromMm - v.toMm) / v.speedMmPerS : 0;
    if (since >= walk + v.standS) return -1;
    if (since >= walk) return v.toMm;
    return v.fromMm - since * v.speedMmPerS;
}

}  // namespace

bool WorldState::samePerson(const WorldState& other) const {
    return present == other.present && distanceMm == other.distanceMm &&
           skinMilli == other.skinMilli;
}

std::optional<Scenario> Scenario::parse(const std::string& text, std::string& error) {
    Scenario scenario;
    std::istringstream lines(text);
    int lineNo = 0;
    for (std::string line; std::getline(lines, line);) {
        ++lineNo;
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::string kind;
        if (!(in >> kind)) continue;
        Fields fields;
        std::string reason;
        if (kind == "visitor") {
            if (parseFields(in, {"at", "skin", "from", "to", "speed", "stand"}, fields, reason)) {
                const Visitor defaults;
                scenario.m_visitors.push_back(
                    {field(fields, "at", 0), field(fields, "skin", defaults.skinC),
                     field(fields, "from", defaults.fromMm), field(fields, "to", defaults.toMm),
                     field(fields, "speed", defaults.speedMmPerS),
                     field(fields, "stand", defaults.standS)});
                continue;
            }
        } else if (kind == "unplug" || kind == "plug") {
            std::string device;
            in >> device;
            if (device != "camera" && device != "module")
                reason = "expected camera or module after " + kind;
            else if (parseFields(in, {"at"}, fields, reason)) {
                scenario.m_plugEvents.push_back(
                    {field(fields, "at", 0), device == "camera" ? Device::Camera : Device::Module,
                     kind == "unplug"});
                continue;
            }
        } else {
            reason = "unknown item '" + kind + "'";
        }
        error = "line " + std::to_string(lineNo) + ": " + reason;
        return std::nullopt;
    }
    std::stable_sort(scenario.m_plugEvents.begin(), scenario.m_plugEvents.end(),
                     [](const PlugEvent& a, const PlugEvent& b) { return a.atS < b.atS; });
    return scenario;
}

std::optional<Scenario> Scenario::load(const std::string& path, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return parse(text.str(), error);
}

WorldState Scenario::at(double t) const {
    WorldState state;
    double nearest = -1;
    for (const Visitor& v : m_visitors) {
        const double d = visitorDistance(v, t);
        if (d < 0 || (nearest >= 0 && d >= nearest)) continue;
        nearest = d;
        state.present = true;
        state.distanceMm = static_cast<int>(std::lround(d));
        state.skinMilli = static_cast<int>(std::lround(v.skinC * 1000));
    }
    for (const PlugEvent& e : m_plugEvents) {
        if (e.atS > t) break;
        state.unplugged[static_cast<int>(e.device)] = e.unplugged;
    }
    return state;
}

}  // namespace world
