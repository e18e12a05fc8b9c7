/*
 * Turns a screening phase or verdict into the fixed text for the person and the event name for the
 * terminal. Phase lookups go through one table, and a row without a message of its own passes the
 * question on to the verdict's text. What comes back points to string literals, so nobody frees
 * it.
 */
#include "Wording.h"

namespace screen {

namespace {

// What the person is asked in each phase, and the terminal's event for it.
struct PhaseWords {
    PersonPhase phase;
    const char* event;
    const char* message;
};

// The first row is also the fallback of wordsOf, so Nobody must stay on top.
constexpr PhaseWords kPhaseWords[] = {
    {PersonPhase::Nobody, "nobody", "Please step up"},
    {PersonPhase::NotReady, "not ready", "Not ready: please wait"},
    {PersonPhase::ComeCloser, "come closer", "Please come closer"},
    {PersonPhase::StepBack, "step back", "Please step back"},
    {PersonPhase::NotInView, "not in view", "Please step into the camera's view"},
    {PersonPhase::OneAtATime, "one at a time", "One person at a time, please"},
    {PersonPhase::StepToMiddle, "step to middle", "Please step to the middle"},
    {PersonPhase::RemoveGlasses, "glasses", "Please remove your glasses"},
    {PersonPhase::LookAtCamera, "look at camera", "Please look at the camera"},
    {PersonPhase::HoldStill, "hold still", "Hold still"},
    {PersonPhase::Verdict, "verdict", nullptr},  // the verdict's message
};

const PhaseWords& wordsOf(PersonPhase phase) {
    for (const PhaseWords& words : kPhaseWords)
        if (words.phase == phase) return words;
    // A phase without a row is worded as Nobody instead of failing.
    return kPhaseWords[0];
}

}  // namespace

const char* verdictMessage(ScreeningVerdict verdict) {
    switch (verdict) {
        case ScreeningVerdict::Normal:
            return "Normal skin temperature";
        case ScreeningVerdict::Elevated:
            return "Elevated skin temperature: please see the staff for a confirming measurement";
        case ScreeningVerdict::Low:
            return "Skin too cold to judge: please wait a few minutes indoors";
        // Leaves the switch so that Retry and a value outside the enumerators share the last
        // return.
        case ScreeningVerdict::Retry:
            break;
    }
    return "No valid reading: please step up again";
}

const char* phaseMessage(PersonPhase phase, ScreeningVerdict verdict) {
    // A null message marks the row whose words depend on the verdict.
    const char* message = wordsOf(phase).message;
    return message ? message : verdictMessage(verdict);
}

const char* phaseEvent(PersonPhase phase) { return wordsOf(phase).event; }

}  // namespace screen
