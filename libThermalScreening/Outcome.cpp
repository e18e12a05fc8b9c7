/*
 * Turns verdicts and phases into fixed text keys by plain switches; the strings are literals, so
 * callers may keep the pointers and must not free them.
 */
#include "Outcome.h"

namespace screen {

const char* verdictKey(ScreeningVerdict verdict) {
    switch (verdict) {
        case ScreeningVerdict::Normal:
            return "normal";
        case ScreeningVerdict::Elevated:
            return "elevated";
        case ScreeningVerdict::Low:
            return "low";
        case ScreeningVerdict::Retry:
            return "retry";
    }
    // Reached only by a value outside the enum, which thus reads as no valid measurement, not as
    // "normal".
    return "retry";
}

// Cases don't follow the enum's numbers: NotInView is 8 there but fifth here, so an array indexed
// by phase would need another order.
const char* phaseKey(PersonPhase phase) {
    switch (phase) {
        case PersonPhase::Nobody:
            return "nobody";
        case PersonPhase::NotReady:
            return "not-ready";
        case PersonPhase::ComeCloser:
            return "come-closer";
        case PersonPhase::StepBack:
            return "step-back";
        case PersonPhase::NotInView:
            return "not-in-view";
        case PersonPhase::OneAtATime:
            return "one-at-a-time";
        case PersonPhase::StepToMiddle:
            return "step-to-middle";
        case PersonPhase::RemoveGlasses:
            return "remove-glasses";
        case PersonPhase::LookAtCamera:
            return "look-at-camera";
        case PersonPhase::HoldStill:
            return "hold-still";
        case PersonPhase::Verdict:
            return "verdict";
    }
    return "nobody";
}

}  // namespace screen
