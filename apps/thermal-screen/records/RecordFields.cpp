/*
 * Flattens a stored record into one JSON object, the outcome's fields and the kiosk's facts side
 * by side. ordered_json keeps insertion order, so the order of the assignments is the order of the
 * fields in the result.
 */
#include "records/RecordFields.h"

#include <cmath>

#include "records/GridJson.h"
#include "records/WallTime.h"

namespace screen {

namespace {

// Temperatures to 0.01 °C and distances to 1 mm: what the camera and the
// sensor can tell apart, without the float noise of the stored figures.
double hundredths(double celsius) { return std::round(celsius * 100.0) / 100.0; }

// A default-constructed JSON value is null, so an absent temperature keeps its key. A present one
// is rounded: 36.5649 becomes 36.56.
nlohmann::ordered_json optional(const std::optional<double>& celsius) {
    return celsius ? nlohmann::ordered_json(hundredths(*celsius)) : nlohmann::ordered_json();
}

}  // namespace

nlohmann::ordered_json recordFields(const StoredRecord& r) {
    const ScreeningOutcome& o = r.outcome;
    nlohmann::ordered_json f;
    f["id"] = r.id;
    f["time"] = isoTime(r.atMs);
    f["kiosk_id"] = r.kiosk.kioskId;
    f["person"] = o.person;
    f["verdict"] = verdictKey(o.verdict);
    f["site"] = o.site;
    f["site_c"] = optional(o.siteC);
    f["estimate_c"] = optional(o.estimateC);
    f["threshold_c"] = hundredths(o.thresholdC);
    f["low_c"] = hundredths(o.lowC);
    f["rule"] = o.rule;
    f["reference"] = o.reference;
    f["reference_deviation_c"] = optional(o.referenceDeviationC);
    f["reason"] = o.reason;
    f["distance_mm"] = std::llround(o.distanceMm);
    f["face"] = faceJson(o.face);
    f["sites"] = sitesJson(o.sites);
    // Passed on as stored, without the rounding that the temperatures and the distance get.
    f["run_time_s"] = o.atS;
    f["snapshot"] = o.snapshot;
    f["sdk_version"] = r.kiosk.sdkVersion;
    f["module_firmware"] = r.kiosk.moduleFirmware;
    f["camera_serial"] = r.kiosk.cameraSerial;
    return f;
}

}  // namespace screen
