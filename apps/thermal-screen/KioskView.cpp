/*
 * Builds the status document of the kiosk screen from the kiosk's current state and the device
 * facts handed in. statusJson reads the person view, the health and the records, converts to the
 * unit in use, and puts null where there is nothing to show, so the top-level keys stay the same
 * from call to call. It keeps no state and leaves the kiosk unchanged.
 */
#include "KioskView.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "Units.h"
#include "screening/Wording.h"

namespace screen {

namespace {

using nlohmann::json;

const char* stateName(int state) { return state == 1 ? "up" : state == 0 ? "down" : "unknown"; }

// To the nearest tenth: 36.58 becomes 36.6.
double tenths(double value) { return std::round(value * 10.0) / 10.0; }

// The file name of a snapshot path, as served under /snapshots/.
std::string snapshotUrl(const std::string& path) {
    if (path.empty()) return {};
    // Without a slash find_last_of gives npos, and npos + 1 is 0, so the whole name is kept;
    // /data/a.png becomes /snapshots/a.png.
    return "/snapshots/" + path.substr(path.find_last_of('/') + 1);
}

// The verdict of the person in front, in the unit shown.
json verdictJson(const ScreeningOutcome& o, int unit) {
    json out = {{"visitor", o.person},
                {"verdict", verdictKey(o.verdict)},
                {"verdictText", verdictMessage(o.verdict)},
                {"unit", temperatureUnit(unit)},
                {"time", tenths(o.atS)}};
    // Both temperatures or neither: an outcome without them, such as a retry from LegacyPerson,
    // goes out without these three keys.
    if (o.siteC && o.estimateC) {
        out["site"] = o.site;
        out["siteTemperature"] = tenths(celsiusToUnit(*o.siteC, unit));
        out["estimate"] = tenths(celsiusToUnit(*o.estimateC, unit));
    }
    const std::string url = snapshotUrl(o.snapshot);
    out["snapshot"] = url.empty() ? json(nullptr) : json(url);
    return out;
}

}  // namespace

std::string KioskView::statusJson(const Kiosk& kiosk, const DeviceFacts& facts, double timeS) {
    const ScreeningRecord& record = kiosk.record();
    const PersonView& view = kiosk.personView();
    const int unit = kiosk.unitMode();
    json status = {
        {"time", tenths(timeS)},
        {"unit", temperatureUnit(unit)},
        {"distanceUnit", distanceUnit(unit)},
        {"devices", {{"camera", stateName(facts.camera)}, {"module", stateName(facts.module)}}},
        {"firmware", facts.firmware.empty() ? json(nullptr) : json(facts.firmware)},
        {"pictures", facts.pictures},
        {"ready", kiosk.health().ready},
        {"reference", kiosk.health().reference},
    };
    status["distance"] =
        view.distanceMm ? json(tenths(unit == kCelsius ? *view.distanceMm
                                                       : *view.distanceMm / kMillimetresPerInch))
                        : json(nullptr);
    status["visitor"] = {
        {"state", phaseKey(view.phase)},
        {"message",
         phaseMessage(view.phase, view.outcome ? view.outcome->verdict : ScreeningVerdict::Retry)}};
    const bool corrected = !record.corrections.empty();
    status["correction"] = {
        {"active", kiosk.correcting()},
        {"count", record.corrections.size()},
        {"last", corrected ? json(tenths(record.corrections.back().timeS)) : json(nullptr)}};
    status["lastReading"] = view.outcome ? verdictJson(*view.outcome, unit) : json(nullptr);
    // With the replace handler, bytes that are not valid UTF-8, say in the firmware text, become
    // U+FFFD; the default handler would throw.
    return status.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace screen
