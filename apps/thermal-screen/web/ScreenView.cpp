/*
 * Turns the kiosk's state into the JSON texts of the screen. publicContent() builds the part that
 * both texts share; publicJson() hands it out as it is, while operatorJson() adds health,
 * corrections and past outcomes to it. Temperatures and distances pass through one unit mode and
 * are rounded here, and a value that is not known becomes null. Nothing is kept between calls, so
 * each text depends on the arguments alone.
 */
#include "web/ScreenView.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "Wording.h"
#include "app/Units.h"

namespace screen {

namespace {

using nlohmann::json;

const char* stateName(int state) { return state == 1 ? "up" : state == 0 ? "down" : "unknown"; }

// Rounds to one decimal: 36.64 becomes 366.4, then 366, then 36.6.
double tenths(double value) { return std::round(value * 10.0) / 10.0; }

// Compact output (indent -1). With the replace handler, invalid UTF-8 in a string, such as a
// firmware text, becomes the replacement character; the library's default would throw.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A distance in the unit mode's unit, rounded to 10 mm.
double shownDistance(double millimetres, int unitMode) {
    // Rounded in millimetres before any conversion, so both units change at the same steps: 604 mm
    // gives 600, or 23.6 in inches.
    const double rounded = std::round(millimetres / 10.0) * 10.0;
    return unitMode == kCelsius ? rounded : tenths(rounded / kMillimetresPerInch);
}

json optionalTemperature(const std::optional<double>& celsius, int unitMode) {
    // Converted first and rounded last, so the one decimal is exact in the unit shown.
    return celsius ? json(tenths(celsiusToUnit(*celsius, unitMode))) : json(nullptr);
}

json personJson(const PersonView& person, int unitMode) {
    // Without an outcome, Retry merely fills the argument of phaseMessage(); it does not reach the
    // "verdict" field, which needs an outcome.
    const ScreeningVerdict verdict =
        person.outcome ? person.outcome->verdict : ScreeningVerdict::Retry;
    json out = {{"state", phaseKey(person.phase)}, {"text", phaseMessage(person.phase, verdict)}};
    out["distance"] =
        person.distanceMm ? json(shownDistance(*person.distanceMm, unitMode)) : json(nullptr);
    // Both conditions count: an outcome that is present during another phase adds neither field,
    // and the keys are then absent, not null.
    if (person.phase == PersonPhase::Verdict && person.outcome) {
        out["verdict"] = verdictKey(verdict);
        out["estimate"] = optionalTemperature(person.outcome->estimateC, unitMode);
    }
    return out;
}

json publicContent(const PersonView& person, const DeviceFacts& facts, int unitMode) {
    return {{"devices", {{"camera", stateName(facts.camera)}, {"module", stateName(facts.module)}}},
            {"unit", temperatureUnit(unitMode)},
            {"distanceUnit", distanceUnit(unitMode)},
            {"person", personJson(person, unitMode)}};
}

// The file name of a snapshot path, as served under /snapshots/.
std::string snapshotUrl(const std::string& path) {
    // An empty path stays empty, which outcomeJson() turns into null. Otherwise the text after the
    // last slash is kept: "a/b/record-17.png" gives "/snapshots/record-17.png". Without a slash,
    // npos + 1 wraps to 0 and the whole path is kept.
    if (path.empty()) return {};
    return "/snapshots/" + path.substr(path.find_last_of('/') + 1);
}

json outcomeJson(const ScreeningOutcome& o, int unitMode) {
    const std::string url = snapshotUrl(o.snapshot);
    return {{"person", o.person},
            {"time", tenths(o.atS)},
            {"verdict", verdictKey(o.verdict)},
            {"verdictText", verdictMessage(o.verdict)},
            {"unit", temperatureUnit(unitMode)},
            {"site", o.site},
            {"siteTemperature", optionalTemperature(o.siteC, unitMode)},
            {"estimate", optionalTemperature(o.estimateC, unitMode)},
            {"rule", o.rule},
            {"reference", o.reference},
            {"reason", o.reason},
            {"snapshot", url.empty() ? json(nullptr) : json(url)}};
}

json healthJson(const KioskHealth& health, const PersonView& person) {
    // The deviation keeps two decimals, finer than the temperatures: 0.127 is given as 0.13. It
    // stays in Celsius whatever the unit mode.
    json out = {
        {"ready", health.ready},
        {"reference", health.reference},
        {"referenceDeviation", health.referenceDeviationC
                                   ? json(std::round(*health.referenceDeviationC * 100) / 100.0)
                                   : json(nullptr)}};
    if (person.phase == PersonPhase::NotReady) out["notReady"] = person.notReadyReason;
    return out;
}

}  // namespace

std::string publicJson(const PersonView& person, const DeviceFacts& facts, int unitMode) {
    return dump(publicContent(person, facts, unitMode));
}

std::string operatorJson(const Kiosk& kiosk, const DeviceFacts& facts) {
    const RunHistory& history = kiosk.history();
    const int unit = kiosk.unitMode();
    json status = publicContent(kiosk.personView(), facts, unit);
    status["firmware"] = facts.firmware.empty() ? json(nullptr) : json(facts.firmware);
    status["health"] = healthJson(kiosk.health(), kiosk.personView());
    // The person number of the latest outcome, not the number of outcomes held.
    status["people"] = history.outcomes.empty() ? 0 : history.outcomes.back().person;
    const bool corrected = !history.corrections.empty();
    status["correction"] = {
        {"active", kiosk.correcting()},
        {"count", history.correctionCount},
        {"last", corrected ? json(tenths(history.corrections.back().timeS)) : json(nullptr)}};
    status["lastOutcome"] =
        history.outcomes.empty() ? json(nullptr) : outcomeJson(history.outcomes.back(), unit);
    // Made an array explicitly, so an empty history gives [] and not null.
    json recent = json::array();
    constexpr size_t kRecent = 6;
    // Counts down from the size and reads i - 1, because an unsigned index could not go below 0 to
    // end the loop. With 10 outcomes it takes indexes 9 down to 4.
    for (size_t i = history.outcomes.size(); i > 0 && recent.size() < kRecent; --i)
        recent.push_back(outcomeJson(history.outcomes[i - 1], unit));
    status["outcomes"] = recent;
    return dump(status);
}

MeasuringMarks measuringMarks(const PersonView& person) { return {person.face, person.sites}; }

}  // namespace screen
