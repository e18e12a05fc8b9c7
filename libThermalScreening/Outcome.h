// Outcome: what the screening decides and shows: the outcome of one
// person's screening (for the terminal, the summary, the records and the
// fleet), the state shown to the person in front (for the kiosk screen) and
// whether the screening can measure now.
//
// Temperatures here are always in °C, distances in millimetres, times in
// seconds since the start of screening; the unit the operator chose applies
// only where a figure is shown.
#ifndef THERMAL_SCREENING_OUTCOME_H
#define THERMAL_SCREENING_OUTCOME_H

#include <optional>
#include <string>
#include <vector>

#include "ThermalSDK.h"

namespace screen {

enum class ScreeningVerdict { Normal, Elevated, Low, Retry };

// "normal", "elevated", "low", "retry": the form of the summary, the records
// and the messages.
const char* verdictKey(ScreeningVerdict verdict);

// A point or box on the SDK's measurement grid, to mark on the image.
constexpr int kGridWidth = THERMAL_GRID_WIDTH;
constexpr int kGridHeight = THERMAL_GRID_HEIGHT;
struct GridPoint {
    int x = 0, y = 0;
};
struct GridBox {
    int x = 0, y = 0, width = 0, height = 0;
};

// One person's screening outcome.
struct ScreeningOutcome {
    double atS = 0.0;  // when it was decided
    int person = 0;    // 1, 2, ... in the order people stepped up this run
    ScreeningVerdict verdict = ScreeningVerdict::Retry;
    std::string site;                           // "inner canthi", "face max"; empty for retry
    std::optional<double> siteC;                // the site's reading, reference-corrected
    std::optional<double> estimateC;            // the estimate judged against the threshold
    double thresholdC = 0.0;                    // elevated from this estimate on
    double lowC = 0.0;                          // low below this estimate
    std::string rule;                           // "absolute" or "relative"
    std::string reference;                      // "ok", "none", ...
    std::optional<double> referenceDeviationC;  // camera's reading minus the set temperature
    std::string reason;                         // why this verdict, for the operator
    double distanceMm = 0.0;                    // where the person stood
    std::optional<GridBox> face;                // the face measured, when one was seen
    std::vector<GridPoint> sites;               // the inner canthi (or the face max) used
    std::string snapshot;                       // path of the PNG, empty when none
};

// What the person in front is asked or told.
enum class PersonPhase {
    Nobody,         // nobody in range
    NotReady,       // warming up, or the reference source not seen, unstable or covered
    ComeCloser,     // beyond the distance window
    StepBack,       // nearer than the distance window
    OneAtATime,     // more than one face in view, or something warm at the reference
    RemoveGlasses,  // glasses cover the inner canthi
    HoldStill,      // in place, the reading is being taken
    Verdict,        // the outcome of this person's screening
    // Later additions, numbered after the first ones (the C interface's
    // numbers are these values):
    NotInView,     // no face, or a face whose size does not fit the distance reported
    StepToMiddle,  // the face touches the image's border
    LookAtCamera,  // neither the canthi nor another allowed site stands out
};

// "nobody", "not-ready", "come-closer", "step-back", "not-in-view",
// "one-at-a-time", "step-to-middle", "remove-glasses", "look-at-camera",
// "hold-still", "verdict": the form of the status JSON.
const char* phaseKey(PersonPhase phase);

// The state of the person in front, and nothing of anyone else: a verdict
// is there only while the person it was measured on stands there.
struct PersonView {
    PersonPhase phase = PersonPhase::Nobody;
    std::optional<ScreeningOutcome> outcome;  // with phase Verdict only
    std::optional<double> distanceMm;         // nobody: none
    std::optional<GridBox> face;              // the face measured or being measured
    std::vector<GridPoint> sites;             // the inner canthi (or the face max) used
    std::string notReadyReason;               // with phase NotReady: "warming up", ...
};

// Whether the screening can measure now, and the reference source's state.
struct ScreeningHealth {
    bool ready = false;          // screening possible now
    std::string notReadyReason;  // "camera down", "warming up", ...; empty when ready
    std::string reference;       // "ok", "none", "not seen", "unstable", "covered"
    std::optional<double> referenceDeviationC;
};

}  // namespace screen

#endif
