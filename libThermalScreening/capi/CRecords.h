// CRecords: the engine's settings and results in the C interface's records
// (ThermalScreening.h) and back: settings checked and turned into the
// engine's, outcomes, the person in front and the health written out with
// their texts. Pure functions: any thread, no blocking.
#ifndef THERMAL_SCREENING_CRECORDS_H
#define THERMAL_SCREENING_CRECORDS_H

#include <string>

#include "Outcome.h"
#include "ScreeningSettings.h"
#include "ThermalScreening.h"

namespace screen {

// The engine's defaults in the C form.
ThermalScreeningSettings defaultCSettings();
// The engine's settings from the C form; an empty `problem` when they can be
// worked with, else what is wrong with them ("farMm must be above nearMm").
ScreeningSettings fromCSettings(const ThermalScreeningSettings& c, std::string& problem);

ThermalScreeningOutcome toCOutcome(const ScreeningOutcome& outcome);
// person: the number of the person in front (0: nobody).
ThermalScreeningPerson toCPerson(const PersonView& view, int person);
ThermalScreeningHealth toCHealth(const ScreeningHealth& health, int people);

}  // namespace screen

#endif
