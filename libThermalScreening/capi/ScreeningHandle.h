// ScreeningHandle: what stands behind the C interface's opaque handle: one
// engine, the outcomes it decided that the host has not taken yet, and the
// map buffer its frames are read into. Used
// by one thread at a time (the handle's); no call blocks.
#ifndef THERMAL_SCREENING_SCREENINGHANDLE_H
#define THERMAL_SCREENING_SCREENINGHANDLE_H

#include <deque>

#include "Screening.h"
#include "ThermalScreening.h"

struct ThermalScreening {
    explicit ThermalScreening(const screen::ScreeningSettings& settings) : engine(settings) {}

    // The oldest outcome not yet taken, if any, gathered from the engine.
    bool takeOutcome(screen::ScreeningOutcome& outcome);

    screen::Screening engine;
    std::deque<screen::ScreeningOutcome> outcomes;
    screen::TemperatureMap map;
};

#endif
