#include "KioskView.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "Units.h"

namespace screen {

namespace {

using nlohmann::json;

const char* legacyVerdictKey(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass:
            return "pass";
        case Verdict::Fever:
            return "fever";
        case Verdict::OutOfRange:
            return "out-of-range";
        case Verdict::Illegal:
            return "none";
    }
    return "none";
}

const char* stateName(int state) { return state == 1 ? "up" : state == 0 ? "down" : "unknown"; }

double tenths(double value) { return std::round(value * 10.0) / 10.0; }

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

const char* verdictLine(ScreeningVerdict verdict) {
    switch (verdict) {
        case ScreeningVerdict::Normal:
            return "Normal skin temperature: thank you, you may go on";
        case ScreeningVerdict::Elevated:
            return "Elevated skin temperature: please see the staff for a confirming measurement";
        case ScreeningVerdict::Low:
            return "Low skin temperature: please wait a few minutes indoors";
        case ScreeningVerdict::Retry:
            return "No reading: please step up to the screen again";
    }
    return "";
}

// A distance in the unit mode's unit, rounded to 10 mm.
double shownDistance(double millimetres, int unitMode) {
    const double rounded = std::round(millimetres / 10.0) * 10.0;
    return unitMode == kCelsius ? rounded : tenths(rounded / kMillimetresPerInch);
}

json personJson(const PersonView& person, int unitMode) {
    json out = {{"state", phaseKey(person.phase)}, {"text", personText(person)}};
    out["distance"] =
        person.distanceMm ? json(shownDistance(*person.distanceMm, unitMode)) : json(nullptr);
    if (person.phase == PersonPhase::Verdict && person.outcome) {
        out["verdict"] = verdictKey(person.outcome->verdict);
        const std::optional<double>& estimate = person.outcome->estimateC;
        out["estimate"] =
            estimate ? json(tenths(celsiusToUnit(*estimate, unitMode))) : json(nullptr);
    }
    return out;
}

json deviceJson(const DeviceFacts& facts) {
    return {{"camera", stateName(facts.camera)}, {"module", stateName(facts.module)}};
}

// The file name of a snapshot path, as served under /snapshots/.
std::string snapshotUrl(const std::string& path) {
    if (path.empty()) return {};
    return "/snapshots/" + path.substr(path.find_last_of('/') + 1);
}

json readingJson(const Reading& reading) {
    const Verdict verdict = verdictOf(reading.level);
    json out = {{"number", reading.number},
                {"visitor", reading.visitor},
                {"verdict", legacyVerdictKey(verdict)},
                {"verdictText", verdictText(verdict)},
                {"unit", temperatureUnit(reading.unitMode)},
                {"distance", tenths(reading.distance)},
                {"distanceUnit", distanceUnit(reading.unitMode)},
                {"time", tenths(reading.timeS)}};
    if (verdict != Verdict::Illegal) {
        out["forehead"] = tenths(reading.temperature);
        out["body"] = tenths(reading.bodyTemperature);
    }
    const std::string url = snapshotUrl(reading.snapshot);
    out["snapshot"] = url.empty() ? json(nullptr) : json(url);
    return out;
}

json publicContent(const PersonView& person, const DeviceFacts& facts, int unitMode) {
    return {{"devices", deviceJson(facts)},
            {"unit", temperatureUnit(unitMode)},
            {"distanceUnit", distanceUnit(unitMode)},
            {"person", personJson(person, unitMode)}};
}

}  // namespace

std::string personText(const PersonView& person) {
    switch (person.phase) {
        case PersonPhase::Nobody:
            return "Welcome: please step up to the screen";
        case PersonPhase::NotReady:
            return "Please wait: the kiosk is getting ready";
        case PersonPhase::ComeCloser:
            return "Come closer: walk up to the screen";
        case PersonPhase::StepBack:
            return "Step back: a little further from the screen";
        case PersonPhase::OneAtATime:
            return "One person at a time: please step up alone";
        case PersonPhase::RemoveGlasses:
            return "Remove glasses: the reading needs your eyes uncovered";
        case PersonPhase::HoldStill:
            return "Hold still: measuring your skin temperature";
        case PersonPhase::Verdict:
            return verdictLine(person.outcome ? person.outcome->verdict : ScreeningVerdict::Retry);
    }
    return "";
}

std::string publicJson(const PersonView& person, const DeviceFacts& facts, int unitMode) {
    return dump(publicContent(person, facts, unitMode));
}

std::string operatorJson(const PersonView& person, const Kiosk& kiosk, const DeviceFacts& facts) {
    const ScreeningRecord& record = kiosk.record();
    json status = publicContent(person, facts, kiosk.unitMode());
    status["firmware"] = facts.firmware.empty() ? json(nullptr) : json(facts.firmware);
    status["visitor"] = kiosk.tracker().visitor();
    if (person.phase == PersonPhase::NotReady) status["person"]["reason"] = person.notReadyReason;
    const bool corrected = !record.corrections.empty();
    status["correction"] = {
        {"active", kiosk.correcting()},
        {"count", record.corrections.size()},
        {"last", corrected ? json(tenths(record.corrections.back().timeS)) : json(nullptr)}};
    status["lastReading"] =
        record.readings.empty() ? json(nullptr) : readingJson(record.readings.back());
    json recent = json::array();
    constexpr size_t kRecent = 6;
    for (size_t i = record.readings.size(); i > 0 && recent.size() < kRecent; --i)
        recent.push_back(readingJson(record.readings[i - 1]));
    status["readings"] = recent;
    return dump(status);
}

MeasuringMarks measuringMarks(const PersonView& person) { return {person.face, person.sites}; }

}  // namespace screen
