// RunHistory: what a run screened and observed, for the closing line
// and the JSON summary.
#ifndef THERMAL_SCREEN_KIOSK_RUNHISTORY_H
#define THERMAL_SCREEN_KIOSK_RUNHISTORY_H

#include <vector>

#include "Outcome.h"

namespace screen {

struct Correction {
    double timeS = 0.0;
    bool personPresent = false;  // somebody was reported (at any distance)
    bool inRange = false;        // somebody stood in the distance window
};

struct RunHistory {
    std::vector<ScreeningOutcome> outcomes;
    std::vector<Correction> corrections;
    int distanceErrors = 0;
    int snapshotsWritten = 0;
    int snapshotWidth = 0;  // size of the PNGs (all frames have one size)
    int snapshotHeight = 0;
    double gridScale = 0.0;  // PNG pixels per grid pixel
};

}  // namespace screen

#endif
