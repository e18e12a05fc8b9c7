/*
 * Translates between the engine's types and the fixed-size records of the C interface. Settings go
 * both ways: the defaults are written out from a default-constructed engine struct, and a host's
 * record is copied in field by field and then checked, the first broken rule being reported as
 * text. Results go outward only, with texts cut to their fields, missing figures written as NaN
 * and missing boxes as zeros. A field added to the settings must be added to both copying
 * functions and, if it has limits, to the checks.
 */
#include "CRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "Wording.h"

namespace screen {

namespace {

// The C interface's numbers are the engine's enumerators.
static_assert(static_cast<int>(ScreeningVerdict::Retry) == THERMAL_SCREENING_VERDICT_RETRY &&
              static_cast<int>(ScreeningVerdict::Low) == THERMAL_SCREENING_VERDICT_LOW &&
              static_cast<int>(ScreeningVerdict::Elevated) == THERMAL_SCREENING_VERDICT_ELEVATED &&
              static_cast<int>(ScreeningVerdict::Normal) == THERMAL_SCREENING_VERDICT_NORMAL);
// The phase is written out by a plain cast, so a renumbered enumerator has to stop the build here
// before it reaches a host under the wrong meaning.
static_assert(
    static_cast<int>(PersonPhase::Nobody) == THERMAL_SCREENING_PHASE_NOBODY &&
    static_cast<int>(PersonPhase::NotReady) == THERMAL_SCREENING_PHASE_NOT_READY &&
    static_cast<int>(PersonPhase::ComeCloser) == THERMAL_SCREENING_PHASE_COME_CLOSER &&
    static_cast<int>(PersonPhase::StepBack) == THERMAL_SCREENING_PHASE_STEP_BACK &&
    static_cast<int>(PersonPhase::OneAtATime) == THERMAL_SCREENING_PHASE_ONE_AT_A_TIME &&
    static_cast<int>(PersonPhase::RemoveGlasses) == THERMAL_SCREENING_PHASE_REMOVE_GLASSES &&
    static_cast<int>(PersonPhase::HoldStill) == THERMAL_SCREENING_PHASE_HOLD_STILL &&
    static_cast<int>(PersonPhase::Verdict) == THERMAL_SCREENING_PHASE_VERDICT &&
    static_cast<int>(PersonPhase::NotInView) == THERMAL_SCREENING_PHASE_NOT_IN_VIEW &&
    static_cast<int>(PersonPhase::StepToMiddle) == THERMAL_SCREENING_PHASE_STEP_TO_MIDDLE &&
    static_cast<int>(PersonPhase::LookAtCamera) == THERMAL_SCREENING_PHASE_LOOK_AT_CAMERA);

// N is deduced from the field, so the limit follows the record's declaration. Longer text is cut
// to leave room for the terminating zero: a field of 32 keeps at most 31 bytes.
template <size_t N>
void copyText(char (&field)[N], const std::string& text) {
    const size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// NaN is how the C records say that a figure is not there; 0.0 would pass for a real reading.
double orNan(const std::optional<double>& value) { return value.value_or(std::nan("")); }

// Hosts tell a missing box by its width of 0.
ThermalScreeningBox toCBox(const std::optional<GridBox>& box) {
    if (!box) return {0, 0, 0, 0};
    return {box->x, box->y, box->width, box->height};
}

// Serves both the outcome and the person record. Sites beyond the record's room are dropped, so
// three would give a siteCount of 2, and siteCount never exceeds what the array holds. Entries
// past siteCount keep the zeros the callers initialised them with.
template <typename Record>
void copySites(Record& record, const std::vector<GridPoint>& sites) {
    record.siteCount =
        static_cast<int>(std::min<size_t>(sites.size(), THERMAL_SCREENING_SITES_MAX));
    for (int i = 0; i < record.siteCount; ++i) record.sites[i] = {sites[i].x, sites[i].y};
}

// The checks of the settings, in order: the first that fails is told.
struct Check {
    bool holds;
    const char* problem;
};

// Returns the text of the first rule the settings break, or an empty string when they keep them
// all.
std::string firstProblem(const ScreeningSettings& s) {
    const double figures[] = {s.nearMm,
                              s.farMm,
                              s.jumpMm,
                              s.warmUpS,
                              s.referenceWindowS,
                              s.referenceStableC,
                              s.referenceSeenC,
                              s.canthiOffsetC,
                              s.faceMaxOffsetC,
                              s.elevatedC,
                              s.lowC,
                              s.highC,
                              s.marginC,
                              s.baselineResetS,
                              s.holdS,
                              s.retryS,
                              s.faceWidthPx,
                              s.faceFitShare,
                              s.referenceHoldS,
                              s.ceilingC,
                              s.relativeBandC};
    // This runs before the range checks because they can't catch every such value: an infinite
    // jumpMm is above 0 and would pass. The two baseline counts are integers and need no such
    // test.
    if (!std::all_of(std::begin(figures), std::end(figures),
                     [](double v) { return std::isfinite(v); }))
        return "every figure must be finite";
    // Settings without a reference pass. Valid columns run from 0 to kGridWidth - 1, and rows
    // likewise. The set temperature is tested for finiteness here because it exists only with a
    // reference and so is not among the figures above.
    const bool onGrid = !s.reference || (s.reference->x >= 0 && s.reference->x < kGridWidth &&
                                         s.reference->y >= 0 && s.reference->y < kGridHeight &&
                                         std::isfinite(s.reference->setC));
    // The order decides which text the host gets: with nearMm -10 and farMm -20 both of the first
    // two rules fail, and nearMm is named. All conditions are evaluated while the array is built,
    // so none may depend on an earlier one having held.
    const Check checks[] = {
        {s.nearMm >= 0.0, "nearMm must not be negative"},
        {s.farMm > s.nearMm, "farMm must be above nearMm"},
        {s.jumpMm > 0.0, "jumpMm must be above 0"},
        {s.warmUpS >= 0.0, "warmUpS must not be negative"},
        {onGrid, "the reference must lie on the grid with a finite referenceC"},
        {s.referenceWindowS > 0.0, "referenceWindowS must be above 0"},
        {s.referenceStableC >= 0.0, "referenceStableC must not be negative"},
        {s.referenceSeenC > 0.0, "referenceSeenC must be above 0"},
        {s.lowC < s.highC, "lowC must be below highC"},
        {s.marginC >= 0.0, "marginC must not be negative"},
        {s.baselineCount >= 1, "baselineCount must be at least 1"},
        {s.baselineMin >= 1 && s.baselineMin <= s.baselineCount,
         "baselineMin must be from 1 to baselineCount"},
        {s.baselineResetS > 0.0, "baselineResetS must be above 0"},
        {s.holdS > 0.0, "holdS must be above 0"},
        {s.retryS > s.holdS, "retryS must be above holdS"},
        {s.faceWidthPx > 0.0, "faceWidthPx must be above 0"},
        {s.faceFitShare > 0.0, "faceFitShare must be above 0"},
        {s.referenceHoldS >= 0.0, "referenceHoldS must not be negative"},
        {s.ceilingC > s.lowC, "ceilingC must be above lowC"},
        {s.relativeBandC >= 0.0, "relativeBandC must not be negative"},
    };
    for (const Check& check : checks)
        if (!check.holds) return check.problem;
    return {};
}

}  // namespace

ThermalScreeningSettings defaultCSettings() {
    const ScreeningSettings s;
    // The engine's default has no reference, yet its position and temperature are still filled in
    // from this one, so a host that only switches hasReference on starts from a set temperature of
    // 35.0 instead of 0.
    const ReferenceSource source;
    ThermalScreeningSettings c{};
    c.nearMm = s.nearMm;
    c.farMm = s.farMm;
    c.jumpMm = s.jumpMm;
    c.warmUpS = s.warmUpS;
    c.hasReference = s.reference.has_value();
    c.referenceX = source.x;
    c.referenceY = source.y;
    c.referenceC = source.setC;
    c.referenceWindowS = s.referenceWindowS;
    c.referenceStableC = s.referenceStableC;
    c.referenceSeenC = s.referenceSeenC;
    c.rule = s.rule == DecisionRule::Absolute ? THERMAL_SCREENING_RULE_ABSOLUTE
                                              : THERMAL_SCREENING_RULE_RELATIVE;
    c.canthiOffsetC = s.canthiOffsetC;
    c.faceMaxOffsetC = s.faceMaxOffsetC;
    c.elevatedC = s.elevatedC;
    c.lowC = s.lowC;
    c.highC = s.highC;
    c.marginC = s.marginC;
    c.baselineCount = s.baselineCount;
    c.baselineMin = s.baselineMin;
    c.baselineResetS = s.baselineResetS;
    c.holdS = s.holdS;
    c.retryS = s.retryS;
    c.faceWidthPx = s.faceWidthPx;
    c.faceFitShare = s.faceFitShare;
    c.referenceHoldS = s.referenceHoldS;
    c.ceilingC = s.ceilingC;
    c.relativeBandC = s.relativeBandC;
    return c;
}

// The settings are returned even when they are refused, so the caller must look at the problem
// before using them.
ScreeningSettings fromCSettings(const ThermalScreeningSettings& c, std::string& problem) {
    ScreeningSettings s;
    s.nearMm = c.nearMm;
    s.farMm = c.farMm;
    s.jumpMm = c.jumpMm;
    s.warmUpS = c.warmUpS;
    // Without the flag the three reference fields are ignored, whatever they hold, and can't cause
    // a refusal.
    if (c.hasReference) s.reference = ReferenceSource{c.referenceX, c.referenceY, c.referenceC};
    s.referenceWindowS = c.referenceWindowS;
    s.referenceStableC = c.referenceStableC;
    s.referenceSeenC = c.referenceSeenC;
    // Any number other than the relative rule's turns into Absolute here, which is why the check
    // below reads c.rule and not s.rule.
    s.rule =
        c.rule == THERMAL_SCREENING_RULE_RELATIVE ? DecisionRule::Relative : DecisionRule::Absolute;
    s.canthiOffsetC = c.canthiOffsetC;
    s.faceMaxOffsetC = c.faceMaxOffsetC;
    s.elevatedC = c.elevatedC;
    s.lowC = c.lowC;
    s.highC = c.highC;
    s.marginC = c.marginC;
    s.baselineCount = c.baselineCount;
    s.baselineMin = c.baselineMin;
    s.baselineResetS = c.baselineResetS;
    s.holdS = c.holdS;
    s.retryS = c.retryS;
    s.faceWidthPx = c.faceWidthPx;
    s.faceFitShare = c.faceFitShare;
    s.referenceHoldS = c.referenceHoldS;
    s.ceilingC = c.ceilingC;
    s.relativeBandC = c.relativeBandC;
    // The problem is assigned on both paths, so text left over from an earlier call is cleared
    // when the settings pass.
    problem = c.rule == THERMAL_SCREENING_RULE_ABSOLUTE || c.rule == THERMAL_SCREENING_RULE_RELATIVE
                  ? firstProblem(s)
                  : "rule must be THERMAL_SCREENING_RULE_ABSOLUTE or _RELATIVE";
    return s;
}

// Texts are copied into the record, so it stays valid after the engine's outcome is gone. Site,
// estimate and reference deviation may be missing and then become NaN; the threshold and the low
// limit are written as they are.
ThermalScreeningOutcome toCOutcome(const ScreeningOutcome& o) {
    ThermalScreeningOutcome c{};
    c.atS = o.atS;
    c.person = o.person;
    c.verdict = static_cast<int>(o.verdict);
    copyText(c.verdictKey, verdictKey(o.verdict));
    copyText(c.message, verdictMessage(o.verdict));
    copyText(c.site, o.site);
    c.siteC = orNan(o.siteC);
    c.estimateC = orNan(o.estimateC);
    c.thresholdC = o.thresholdC;
    c.lowC = o.lowC;
    copyText(c.rule, o.rule);
    copyText(c.reference, o.reference);
    c.referenceDeviationC = orNan(o.referenceDeviationC);
    copyText(c.reason, o.reason);
    c.distanceMm = o.distanceMm;
    c.face = toCBox(o.face);
    copySites(c, o.sites);
    return c;
}

ThermalScreeningPerson toCPerson(const PersonView& view, int person) {
    ThermalScreeningPerson c{};
    c.phase = static_cast<int>(view.phase);
    c.person = person;
    copyText(c.phaseKey, phaseKey(view.phase));
    // Retry only fills the argument when there is no outcome; phaseMessage looks at it just for
    // the phase without a message of its own.
    const ScreeningVerdict verdict = view.outcome ? view.outcome->verdict : ScreeningVerdict::Retry;
    copyText(c.message, phaseMessage(view.phase, verdict));
    copyText(c.notReadyReason, view.notReadyReason);
    c.distanceMm = orNan(view.distanceMm);
    c.face = toCBox(view.face);
    copySites(c, view.sites);
    c.hasOutcome = view.outcome.has_value();
    // Without an outcome this part stays all zeros, and 0 is also the number of the normal
    // verdict. A host must therefore test hasOutcome before it reads the verdict.
    if (view.outcome) c.outcome = toCOutcome(*view.outcome);
    return c;
}

// The count of people is not part of the engine's health, so the caller passes it in.
ThermalScreeningHealth toCHealth(const ScreeningHealth& health, int people) {
    ThermalScreeningHealth c{};
    c.ready = health.ready;
    copyText(c.notReadyReason, health.notReadyReason);
    copyText(c.reference, health.reference);
    c.referenceDeviationC = orNan(health.referenceDeviationC);
    c.people = people;
    return c;
}

}  // namespace screen
