// Wording: what the kiosk tells the person in front, the same words on the
// terminal, the snapshots and the screen. A screening thermograph finds an
// elevated skin temperature, which a clinical thermometer must confirm: no
// word here says fever.
#ifndef THERMAL_SCREENING_WORDING_H
#define THERMAL_SCREENING_WORDING_H

#include "Outcome.h"

namespace screen {

// "Normal skin temperature", "Elevated skin temperature: please see the
// staff for a confirming measurement", ...
const char* verdictMessage(ScreeningVerdict verdict);
// "Please come closer", "Hold still", ...; with phase Verdict the verdict's
// message.
const char* phaseMessage(PersonPhase phase, ScreeningVerdict verdict = ScreeningVerdict::Retry);
// "come closer", "hold still", ...: the event column of the terminal.
const char* phaseEvent(PersonPhase phase);

}  // namespace screen

#endif
