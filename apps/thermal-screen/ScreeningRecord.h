// ScreeningRecord: what a run measured and observed, for the closing line
// and the JSON summary.
#ifndef THERMAL_SCREEN_SCREENINGRECORD_H
#define THERMAL_SCREEN_SCREENINGRECORD_H

#include <string>
#include <vector>

#include "ForeheadLocator.h"

namespace screen {

struct Reading {
    int number = 0;  // 1, 2, ... in the order taken
    int visitor = 0;
    double distance = 0.0;     // as reported: mm, or inches in unit mode != 0
    double temperature = 0.0;  // forehead (surface)
    double bodyTemperature = 0.0;
    int level = 0;             // the SDK's level
    int unitMode = 0;          // unit of the figures above (the operator may switch it)
    GridRect rect;             // where it was measured
    int markX = 0, markY = 0;  // the pixel the SDK picked
    std::string snapshot;      // path of the PNG, empty when none was written
    double timeS = 0.0;
};

struct Correction {
    double timeS = 0.0;
    bool personPresent = false;  // somebody was reported (at any distance)
    bool inRange = false;        // a visitor stood within range
};

struct ScreeningRecord {
    std::vector<Reading> readings;
    std::vector<Correction> corrections;
    int distanceErrors = 0;
    int snapshotsWritten = 0;
    int snapshotWidth = 0;  // size of the PNGs (all frames have one size)
    int snapshotHeight = 0;
    double gridScale = 0.0;  // PNG pixels per grid pixel
};

}  // namespace screen

#endif
