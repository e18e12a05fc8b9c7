/*
 * Turns a screening phase and verdict into fixed texts for the visitor, and the phase into a short
 * event name. phaseMessage() hands over to verdictMessage() once the phase is Verdict, so one call
 * covers both. The returned pointers are string literals, which the caller must not free.
 */
#include "Wording.h"

namespace screen {

// There is no default case, so a compiler that checks enum switches can point out a verdict added
// without a text. Retry and a value outside the enum both reach the last return.
const char* verdictMessage(ScreeningVerdict verdict) {
    switch (verdict) {
        case ScreeningVerdict::Normal:
            return "Normal skin temperature";
        case ScreeningVerdict::Elevated:
            return "Elevated skin temperature: please see the staff for a confirming measurement";
        case ScreeningVerdict::Low:
            return "Skin too cold to judge: please wait a few minutes indoors";
        case ScreeningVerdict::Retry:
            break;
    }
    return "No valid reading: please step up again";
}

// The verdict counts only in phase Verdict: with HoldStill it is ignored.
const char* phaseMessage(PersonPhase phase, ScreeningVerdict verdict) {
    switch (phase) {
        case PersonPhase::Nobody:
            return "Please step up";
        case PersonPhase::NotReady:
            return "Not ready: please wait";
        case PersonPhase::ComeCloser:
            return "Please come closer";
        case PersonPhase::StepBack:
            return "Please step back";
        case PersonPhase::OneAtATime:
            return "One person at a time, please";
        case PersonPhase::RemoveGlasses:
            return "Please remove your glasses";
        case PersonPhase::HoldStill:
            return "Hold still";
        case PersonPhase::Verdict:
            break;
    }
    return verdictMessage(verdict);
}

// Each outcome shares the one name "verdict"; the name alone does not tell which it was.
const char* phaseEvent(PersonPhase phase) {
    switch (phase) {
        case PersonPhase::Nobody:
            return "nobody";
        case PersonPhase::NotReady:
            return "not ready";
        case PersonPhase::ComeCloser:
            return "come closer";
        case PersonPhase::StepBack:
            return "step back";
        case PersonPhase::OneAtATime:
            return "one at a time";
        case PersonPhase::RemoveGlasses:
            return "glasses";
        case PersonPhase::HoldStill:
            return "hold still";
        case PersonPhase::Verdict:
            break;
    }
    return "verdict";
}

}  // namespace screen
